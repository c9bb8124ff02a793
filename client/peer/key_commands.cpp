/*
 * Runs the command-line key options: each prints any reason it gets to standard error, prints its
 * result to standard output and returns exit status 0 or 1.
 */
#include "client/peer/key_commands.h"

#include <cstdio>
#include <string>

#include "client/peer/identity.h"

namespace {

void say_problem(const std::string& why)
{
    if (!why.empty())
        std::fprintf(stderr, "murmo: %s\n", why.c_str());
}

}  // namespace

int print_own_fingerprint()
{
    std::string why;
    int status = load_identity(&why);
    // Loading can return 0 with a warning (a key kept for this run only), so the warning is
    // printed and the fingerprint still follows.
    say_problem(why);
    if (status != 0)
        return 1;
    std::printf("%s\n", fingerprint(identity_public_key()).c_str());
    return 0;
}

int forget_key_command(const char* who)
{
    std::string old_fp, why;
    int forgotten = forget_peer_key(who, &old_fp, &why);
    if (forgotten < 0) {
        say_problem(why);
        return 1;
    }
    const std::string file = known_keys_path();
    if (forgotten == 0)
        std::printf("No key of %s is remembered in %s.\n", who, file.c_str());
    else
        std::printf("Forgot the key of %s (%s) in %s; the next contact is a first contact.\n",
                    who, old_fp.c_str(), file.c_str());
    return 0;
}
