// The fixture of the tests that drive a ViewServer over loopback: two small
// PCG files, a server on a free port and a client for it, and raw exchanges
// over sockets of their own for what a client library would not send.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "testing/pcg_builder.h"
#include "testing/test_support.h"
#include "tools/serve/view_server.h"
#include "tools/tamber/engine_session.h"

namespace Tamber {

// A connected loopback socket, or -1. It may be shaped like one over a
// network: segments of `mss` bytes (loopback's own 64 KB ones let the server
// buffer megabytes) and a receive buffer of about `receiveBuffer` bytes.
inline int connectTo(int port, int mss = 0, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if ((mss > 0 && setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss) != 0) ||
        (receiveBuffer > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setModulePath(Norvik::Testing::modulePath());
        // 4 x 4 x 2 cells of 50 points each: 1600 points, extents from (100, 200, -50).
        auto d = Norvik::Testing::pcgGrid(4, 4, 4, 2, 10.0);
        d.pointsPerCell = 50;
        Norvik::Testing::writePcg(dir.file("a.pcg"), d);
        // A second, smaller tile: 2 x 2 x 1 cells of 5, 3 points each, from (100, 200, -50).
        Norvik::Testing::writePcg(dir.file("b.pcg"), Norvik::Testing::pcgGrid(4, 2, 2, 1, 5.0));
        std::ofstream(dir.file("secret.txt")) << "not for the browser";
        options.files = {dir.file("a.pcg").string()};
        options.port = 0;
    }

    void startServer() {
        server = std::make_unique<ViewServer>(options);
        port = server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
    }

    // A camera above the grid's centre looking down on all of it.
    static std::string view(const std::string& extra = "", int file = 0) {
        return "/api/points?file=" + std::to_string(file) +
               "&eye=120,220,200&target=120,220,-40&up=0,1,0&fov=60&aspect=1&near=1&far=1000" + extra;
    }

    // Sends `request` as it stands over a connection of its own and returns
    // all the server answers until it closes the connection (or 10 s pass).
    std::string exchange(const std::string& request) const {
        const int fd = connectTo(port);
        if (fd < 0) return "";
        std::string answer;
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            const timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buffer[4096];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        return answer;
    }

    Norvik::Testing::ScratchDir dir;
    EngineSessionScope session;
    ServeOptions options;
    std::unique_ptr<ViewServer> server;
    std::unique_ptr<httplib::Client> client;
    int port = 0;
};

}  // namespace Tamber
