// Points HOME elsewhere for the lifetime of the object and restores the
// previous value (or its absence) afterwards.
#pragma once

#include <cstdlib>
#include <string>

class FakeHome {
public:
    explicit FakeHome(const std::string& path) {
        const char* old = std::getenv("HOME");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("HOME", path.c_str(), 1);
    }
    ~FakeHome() {
        if (m_had)
            ::setenv("HOME", m_old.c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    FakeHome(const FakeHome&) = delete;
    FakeHome& operator=(const FakeHome&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};
