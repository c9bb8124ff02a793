// A test process's own name service: a hosts file and a name server on
// 127.0.0.1 that the test answers by hand (or not at all), in private
// network and mount namespaces that keep them from everybody else.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

// Enters the namespaces and mounts `hosts` over /etc/hosts and a
// resolv.conf naming 127.0.0.1; the first call of the process decides.
// False when the namespaces cannot be made (the test then skips).
bool enter_private_names(const char* hosts);

// The name server: reads the questions sent to 127.0.0.1 port 53 and
// answers the next one waiting when told.
class name_server {
public:
    name_server();
    ~name_server();
    name_server(const name_server&) = delete;
    name_server& operator=(const name_server&) = delete;

    // An address's name (PTR), or "no such name" when null; false when no
    // question came.
    bool answer(const char* name);
    // A host name's address (A, dotted), or "no such name" when null.
    bool answer_address(const char* dotted);
    // Takes the next question without answering it yet; false when none
    // came.
    bool hold();
    std::size_t held() const { return kept.size(); }   // questions taken
    // Answers every question held with the address (A, dotted).
    void answer_held(const char* dotted);

private:
    struct question {
        std::string bytes;
        sockaddr_in from;
    };
    bool take(question* q);
    // Answers with one record of `type` holding `data`, or "no such name"
    // when null.
    void reply(const question& q, int type, const std::string* data);
    bool reply_next(int type, const std::string* data);
    static std::string address_record(const char* dotted);

    int fd;
    std::vector<question> kept;
};
