// GoogleTest fixture with a running test server (plain HTTP, port chosen by
// the kernel) and one account, "alice" with the password "secret".
#pragma once

#include "TestServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsrv {

class ServerFixture : public ::testing::Test {
protected:
    static constexpr const char* USER = "alice";
    static constexpr const char* PASSWORD = "secret";

    void SetUp() override {
        m_server = std::make_unique<TestServer>(serverOptions());
        m_server->addAccount(USER, PASSWORD);
    }
    void TearDown() override { m_server.reset(); }

    // Override to start the server differently (HTTPS, a data folder).
    virtual ServerOptions serverOptions() { return ServerOptions(); }

    TestServer& server() { return *m_server; }

    std::unique_ptr<TestServer> m_server;
};

} // namespace testsrv
