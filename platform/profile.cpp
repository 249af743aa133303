#include "platform/profile.h"

namespace platform {

bool profile_by_name(const std::string& name, Profile& out) {
    if (name.empty() || name == "486-isa") {
        out = Profile{};
        return true;
    }
    if (name == "fast") {
        // A much faster machine with a local-bus VGA: fades and slides go by quickly.
        Profile p;
        p.name = "fast";
        p.port_access = 7;
        p.dos_call = 29;
        p.idle_call = 72;
        p.mem_copy_byte_q8 = 24;
        p.screen_copy_byte_q8 = 80;
        p.frame_work_q8 = 8;
        out = p;
        return true;
    }
    return false;
}

}  // namespace platform
