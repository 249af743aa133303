// The machine configuration read from the VESKA_* environment.
#include "frontend/frontend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "formats/temp_folder.h"

namespace {

// Sets one variable for the life of the guard, and clears it after.
struct EnvGuard {
    // setenv with overwrite 1 replaces any value already set, and the destructor unsets the
    // variable rather than restoring an earlier value.
    const char* name;
    EnvGuard(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~EnvGuard() { unsetenv(name); }
};

// Folder a and its subfolder b exist so the mapping rows can succeed, while a path under a that
// does not exist must be refused.
TEST(FrontendConfig, DrivesFromTheEnvironment) {
    const std::string a = formats::make_temp_folder("veska-env"), b = a + "/b";
    ASSERT_FALSE(a.empty());
    std::filesystem::create_directory(b);
    char cwd[4096];
    // With VESKA_DRIVES unset, the expected map gives drive C the current working directory.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Row {
        std::string value;  // empty: unset
        bool ok;
        std::map<char, std::string> drives;
        char current;
    };
    // A lower-case letter with a colon still maps drive C, empty items between semicolons are
    // skipped, and a missing '=', an empty path or a non-letter drive is refused.
    const Row rows[] = {
        {"", true, {{'C', cwd}}, 'C'},
        {"C=" + a, true, {{'C', a}}, 'C'},
        {"c:=" + a + ";D=" + b, true, {{'C', a}, {'D', b}}, 'C'},
        {"D=" + b, true, {{'D', b}}, 'D'},  // no C: the first mapped drive is current
        {"C=" + a + ";;", true, {{'C', a}}, 'C'},
        {"C", false, {}, 'C'},
        {"C=", false, {}, 'C'},
        {"1=" + a, false, {}, 'C'},
        {"C=" + a + "/missing", false, {}, 'C'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("VESKA_DRIVES=" + row.value);
        std::optional<EnvGuard> guard;
        // An empty value leaves the variable unset rather than set to an empty string.
        if (!row.value.empty()) guard.emplace("VESKA_DRIVES", row.value);
        platform::MachineConfig cfg;
        std::string error;
        EXPECT_EQ(frontend::config_from_env(cfg, error), row.ok) << error;
        // For refused rows only the return value is checked; cfg is not inspected.
        if (!row.ok) continue;
        EXPECT_EQ(cfg.drives, row.drives);
        EXPECT_EQ(cfg.current_drive, row.current);
    }
    std::filesystem::remove_all(a);
}

TEST(FrontendConfig, StartTimes) {
    struct Row {
        const char* text;
        bool ok;
        platform::StartTime want;
    };
    // A time alone takes the date 1996-06-01, and a full date may be joined to the time by a space
    // or a T. Hour 24, minute 60, a missing seconds field, the year 1979 and words are refused.
    const Row rows[] = {
        {"12:34:56", true, {1996, 6, 1, 12, 34, 56, 0}},
        {"1999-12-31 23:59:59", true, {1999, 12, 31, 23, 59, 59, 0}},
        {"2001-02-03T04:05:06", true, {2001, 2, 3, 4, 5, 6, 0}},
        {"24:00:00", false, {}},
        {"12:60:00", false, {}},
        {"12:00", false, {}},
        {"1979-01-01 00:00:00", false, {}},
        {"noon", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        platform::StartTime t;
        EXPECT_EQ(frontend::parse_start_time(row.text, t), row.ok);
        if (!row.ok) continue;
        // std::tie compares only the six date and time fields, leaving the seventh member of
        // StartTime unchecked.
        EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
                  std::tie(row.want.year, row.want.month, row.want.day, row.want.hour,
                           row.want.minute, row.want.second));
    }
}

}  // namespace
