// A fresh temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include "formats/temp_folder.h"

namespace testsupport {

class TempDir : public formats::TempFolder {
  public:
    TempDir() : formats::TempFolder("veska-test") {}
};

}  // namespace testsupport
