// The page writes no image files (it saves pictures itself, in the browser). The scene
// finder of outputs/ is linked for the pre-scan and never asked to write its sheet.
#include "outputs/png.h"

namespace platform {

bool write_png_rgb(const std::string&, int, int, const uint8_t*, std::string* error) {
    if (error) *error = "the page writes no image files";
    return false;
}

}  // namespace platform
