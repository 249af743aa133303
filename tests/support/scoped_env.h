// Environment variables set or removed for one scope, as they were afterwards.
//
//     testsupport::ScopedEnv env;
//     env.set("VESKA_VIDEO", "none");
//     env.unset("DISPLAY");
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* name, const std::string& value) {
        save(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        save(name);
        unsetenv(name);
    }
    ~ScopedEnv() {
        // Reverse order makes a name saved twice end in its first saved state: unset X (was "a"),
        // then set X to "b", and the destructor first removes X, then sets it back to "a".
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

  private:
    void save(const char* name) {
        const char* old = std::getenv(name);
        // A missing variable is saved with had false, so the destructor removes it instead of
        // setting it empty.
        saved_.push_back({name, old ? old : "", old != nullptr});
    }
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace testsupport
