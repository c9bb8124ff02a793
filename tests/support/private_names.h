// A test process's own name service: a hosts file and a name server on
// 127.0.0.1 that the test answers by hand (or not at all), in private
// network and mount namespaces that keep them from everybody else.
#pragma once

#include <string>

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

private:
    // The next question, answered with one record of `type` holding
    // `data`, or "no such name" when null.
    bool reply(int type, const std::string* data);

    int fd;
};
