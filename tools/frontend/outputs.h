// Where pictures and sound go: VESKA_VIDEO, VESKA_AUDIO and the capture files.
#pragma once

#include <string>

#include "tools/frontend/frontend.h"

namespace frontend {

// Adds the presenters that the environment asks for. False with a message.
bool add_outputs(Session& session, std::string& error);

}  // namespace frontend
