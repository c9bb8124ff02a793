// The user's key pair and the peers' known keys, as two small text files of
// the data folder.
//
// identity:    "murmo-identity 1", then the base64 of the 32-byte Ed25519
//              seed, the key pair's secret (each on a line of its own).
// known_keys:  one line per peer, "user@host <base64 of its public key>";
//              blank lines and lines starting with '#' are kept as they are.
#include "client/peer/identity.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/home.h"

bool require_private = false;

namespace {

constexpr char KEY_FILE[] = "identity";
constexpr char KNOWN_FILE[] = "known_keys";
constexpr char KEY_VERSION[] = "murmo-identity 1";
constexpr int BASE64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
constexpr std::size_t SEED_SIZE = crypto_sign_SEEDBYTES;
constexpr std::size_t MAX_FILE_SIZE = 1 << 20;

static_assert(crypto_sign_PUBLICKEYBYTES == IDENTITY_KEY_SIZE);
static_assert(crypto_sign_BYTES == IDENTITY_SIG_SIZE);

unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
bool loaded = false;

std::string data_dir()
{
    const char* own = std::getenv("MURMO_HOME");
    if (own && own[0])
        return own;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')   // a relative one is to be ignored
        return std::string(xdg) + "/murmo";
    std::string home = home_dir();
    return home.empty() ? home : home + "/.local/share/murmo";
}

std::string in_data_dir(const char* name)
{
    std::string dir = data_dir();
    return dir.empty() ? dir : dir + "/" + name;
}

std::string system_error()
{
    return std::strerror(errno);
}

// Makes the folder and its missing parents, each with mode 0700.
int make_folder(const std::string& dir)
{
    struct stat st;
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        std::string part = dir.substr(0, end);
        if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        if (end == std::string::npos)
            return 0;
    }
}

// Reads a whole (small) file: 0, or -1 with errno set.
int read_file(const std::string& path, std::string* text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    text->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() < MAX_FILE_SIZE)
        text->append(buf, static_cast<std::size_t>(n));
    int err = errno;
    close(fd);
    if (n < 0 || text->size() >= MAX_FILE_SIZE) {
        errno = n < 0 ? err : EFBIG;
        return -1;
    }
    return 0;
}

bool write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts text into the folder's file `name` through a temporary file of mode
// 0600: renamed over the old file (replace), or linked, which fails with
// EEXIST when the file is there. 0, or -1 with errno set.
int save_file(const std::string& dir, const char* name, const std::string& text, bool replace)
{
    std::string tmp = dir + "/." + name + ".XXXXXX";
    std::string path = dir + "/" + name;
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && (replace ? rename(tmp.c_str(), path.c_str()) : link(tmp.c_str(), path.c_str())) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok || !replace)
        unlink(tmp.c_str());
    errno = err;
    return ok ? 0 : -1;
}

std::string to_base64(const unsigned char* bin, std::size_t n)
{
    std::string text(sodium_base64_ENCODED_LEN(n, BASE64), '\0');
    sodium_bin2base64(text.data(), text.size(), bin, n, BASE64);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Exactly n bytes from base64 text, nothing before or after them.
bool from_base64(const std::string& text, unsigned char* bin, std::size_t n)
{
    std::size_t len = 0;
    const char* end = nullptr;
    return sodium_base642bin(bin, n, text.data(), text.size(), nullptr, &len, &end, BASE64) == 0 &&
           len == n && end == text.data() + text.size();
}

// The file's lines, without their newlines (a last line may lack one).
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\n");
    return text;
}

void use_seed(const unsigned char seed[SEED_SIZE])
{
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    loaded = true;
}

// Takes the key pair from the key file's text; -1 when it is damaged.
int take_key(const std::string& path, const std::string& text, std::string* why)
{
    std::vector<std::string> lines = split_lines(text);
    unsigned char seed[SEED_SIZE];
    if (lines.size() != 2 || lines[0] != KEY_VERSION || !from_base64(lines[1], seed, SEED_SIZE)) {
        *why = path + " is damaged (not a murmo key pair); murmo leaves it as it is: "
               "restore it, or move it away to make a new key (peers then see a changed key)";
        return -1;
    }
    use_seed(seed);
    sodium_memzero(seed, sizeof seed);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077))
        *why = path + " can be read by others: chmod 600 it";
    return 0;
}

int read_key_file(const std::string& path, std::string* why)
{
    std::string text;
    int status = -1;
    if (read_file(path, &text) == 0)
        status = take_key(path, text, why);
    else
        *why = path + ": " + system_error();
    sodium_memzero(text.data(), text.size());
    return status;
}

// Keeps a new key file in the folder: 0, or -1 with errno set (EEXIST: a
// key file is there already).
int keep_key(const std::string& dir, const std::string& text)
{
    if (dir.empty()) {
        errno = ENOENT;
        return -1;
    }
    return make_folder(dir) == 0 ? save_file(dir, KEY_FILE, text, false) : -1;
}

// A new key pair, kept in the folder when it can be.
int make_key(const std::string& dir, std::string* why)
{
    unsigned char seed[SEED_SIZE];
    randombytes_buf(seed, sizeof seed);
    std::string text = std::string(KEY_VERSION) + "\n" + to_base64(seed, sizeof seed) + "\n";
    int kept = keep_key(dir, text);
    int err = errno;
    sodium_memzero(text.data(), text.size());
    if (kept != 0 && err == EEXIST) {   // another murmo made one meanwhile
        sodium_memzero(seed, sizeof seed);
        return read_key_file(dir + "/" + KEY_FILE, why);
    }
    use_seed(seed);
    sodium_memzero(seed, sizeof seed);
    if (kept != 0)
        *why = "key for this run only: " +
               (dir.empty() ? std::string("no home folder to keep it in")
                            : "cannot keep it in " + home_short(dir) + " (" + std::strerror(err) + ")");
    return 0;
}

bool start_sodium(std::string* why)
{
    if (sodium_init() >= 0)
        return true;
    *why = "the cryptography library cannot start";
    return false;
}

// A line of the known-keys file.
struct known_line {
    enum { blank, entry, damaged } kind;
    std::string who;
    unsigned char key[IDENTITY_KEY_SIZE];
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

known_line parse_known(const std::string& line)
{
    known_line k{known_line::damaged, {}, {}};
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start]))
        ++start;
    if (start == line.size() || line[start] == '#') {
        k.kind = known_line::blank;
        return k;
    }
    std::size_t gap = line.find_first_of(" \t", start);
    std::size_t key_at = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (key_at == std::string::npos)
        return k;
    std::size_t key_end = line.find_first_of(" \t", key_at);
    if (key_end != std::string::npos && line.find_first_not_of(" \t", key_end) != std::string::npos)
        return k;
    std::string key = line.substr(key_at, key_end == std::string::npos ? key_end : key_end - key_at);
    if (!from_base64(key, k.key, sizeof k.key))
        return k;
    k.who = line.substr(start, gap - start);
    k.kind = known_line::entry;
    return k;
}

// The known-keys file: its lines, and each line's meaning.
struct known_file {
    std::vector<std::string> lines;
    std::vector<known_line> parsed;
};

// Reads and checks the file (a missing one is empty): 0, or -1 with *why.
int read_known(const std::string& path, known_file* file, std::string* why)
{
    std::string text;
    if (read_file(path, &text) != 0) {
        if (errno == ENOENT)
            return 0;
        *why = path + ": " + system_error();
        return -1;
    }
    file->lines = split_lines(text);
    for (std::size_t i = 0; i < file->lines.size(); ++i) {
        file->parsed.push_back(parse_known(file->lines[i]));
        if (file->parsed.back().kind == known_line::damaged) {
            *why = path + " line " + std::to_string(i + 1) +
                   " is not \"user@host key\": correct or delete that line";
            return -1;
        }
    }
    return 0;
}

// A name that fits on a line of the file as its first word.
bool good_name(const char* who)
{
    if (!who || !who[0] || who[0] == '#')
        return false;
    for (const char* p = who; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f)
            return false;
    return true;
}

int save_known(const std::vector<std::string>& lines)
{
    std::string dir = data_dir();
    if (dir.empty()) {
        errno = ENOENT;
        return -1;
    }
    return make_folder(dir) == 0 ? save_file(dir, KNOWN_FILE, join_lines(lines), true) : -1;
}

// Remembers a first contact's key; *why says so when it cannot.
void remember(const char* who, const unsigned char key[IDENTITY_KEY_SIZE], known_file* file,
              std::string* why)
{
    file->lines.push_back(std::string(who) + " " + to_base64(key, IDENTITY_KEY_SIZE));
    if (save_known(file->lines) != 0)
        *why = "cannot remember the key of " + std::string(who) + " in " + known_keys_path() +
               " (" + system_error() + "): the next contact is a first contact again";
}

// The known-keys file, read whole; false with *why when it cannot be.
bool open_known(known_file* file, std::string* why)
{
    return start_sodium(why) && read_known(known_keys_path(), file, why) == 0;
}

}  // namespace

int load_identity(std::string* why)
{
    why->clear();
    if (loaded)
        return 0;
    if (!start_sodium(why))
        return -1;
    std::string dir = data_dir();
    std::string path = identity_path();
    if (!path.empty() && access(path.c_str(), F_OK) == 0)
        return read_key_file(path, why);
    if (!path.empty() && errno != ENOENT && errno != ENOTDIR) {   // not "there is none"
        *why = path + ": " + system_error();
        return -1;
    }
    return make_key(dir, why);
}

const unsigned char* identity_public_key()
{
    return public_key;
}

void identity_sign(unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg, std::size_t n)
{
    crypto_sign_detached(sig, nullptr, msg, n, secret_key);
}

bool identity_verify(const unsigned char sig[IDENTITY_SIG_SIZE], const unsigned char* msg,
                     std::size_t n, const unsigned char key[IDENTITY_KEY_SIZE])
{
    return crypto_sign_verify_detached(sig, msg, n, key) == 0;
}

std::string fingerprint(const unsigned char key[IDENTITY_KEY_SIZE])
{
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, key, IDENTITY_KEY_SIZE, nullptr, 0);
    return to_base64(hash, sizeof hash);
}

std::string short_fingerprint(const char* fp)
{
    return std::string(fp).substr(0, SHORT_FINGERPRINT_LEN);
}

key_verdict check_peer_key(const char* who, const unsigned char key[IDENTITY_KEY_SIZE],
                           std::string* old_fp, std::string* why)
{
    old_fp->clear();
    why->clear();
    if (!good_name(who)) {
        *why = "no key can be kept for the name \"" + std::string(who ? who : "") + "\"";
        return key_verdict::unusable;
    }
    known_file file;
    if (!open_known(&file, why))
        return key_verdict::unusable;
    const known_line* other = nullptr;
    for (const known_line& k : file.parsed) {
        if (k.kind != known_line::entry || k.who != who)
            continue;
        if (sodium_memcmp(k.key, key, IDENTITY_KEY_SIZE) == 0)
            return key_verdict::known;
        if (!other)
            other = &k;
    }
    if (other) {
        *old_fp = fingerprint(other->key);
        return key_verdict::changed;
    }
    remember(who, key, &file, why);
    return key_verdict::first_contact;
}

std::string known_fingerprint(const char* who)
{
    known_file file;
    std::string why;
    if (!good_name(who) || !open_known(&file, &why))
        return std::string();
    for (const known_line& k : file.parsed)
        if (k.kind == known_line::entry && k.who == who)
            return fingerprint(k.key);
    return std::string();
}

int forget_peer_key(const char* who, std::string* old_fp, std::string* why)
{
    old_fp->clear();
    why->clear();
    known_file file;
    if (!open_known(&file, why))
        return -1;
    std::vector<std::string> kept;
    int forgotten = 0;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const known_line& k = file.parsed[i];
        if (k.kind == known_line::entry && who && k.who == who) {
            if (forgotten++ == 0)
                *old_fp = fingerprint(k.key);
        } else {
            kept.push_back(file.lines[i]);
        }
    }
    if (forgotten > 0 && save_known(kept) != 0) {
        *why = known_keys_path() + ": " + system_error();
        return -1;
    }
    return forgotten;
}

std::string identity_path()
{
    return in_data_dir(KEY_FILE);
}

std::string known_keys_path()
{
    return in_data_dir(KNOWN_FILE);
}

void reset_identity()
{
    sodium_memzero(secret_key, sizeof secret_key);
    sodium_memzero(public_key, sizeof public_key);
    loaded = false;
    require_private = false;
}
