// Sets one environment variable for a scope and puts back what was there before when the scope
// ends, however it ends. A test program runs all its tests in one process, so a variable one
// test sets (and an ASSERT that returns early past a hand-written restore) would otherwise reach
// the tests after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace calvane::test {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        set(value);
    }
    ~ScopedEnvironment() {
        if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Sets the variable again within the scope; false when the environment refused it.
    bool set(const std::string& value) {
        ok_ = ::setenv(name_.c_str(), value.c_str(), 1) == 0;
        return ok_;
    }
    // Leaves the variable unset within the scope.
    void unset() { ::unsetenv(name_.c_str()); }
    // Whether the latest setting took.
    bool ok() const { return ok_; }

private:
    std::string name_;
    std::optional<std::string> previous_;
    bool ok_ = false;
};

}  // namespace calvane::test
