// The setup file's placement and font records and the window layer's.
#pragma once

#include "parlix/setup/resfile.h"
#include "platform/ui/fonts.h"

ResPlacement ToRecord(const ui::WindowPlacement& placement);
ui::WindowPlacement FromRecord(const ResPlacement& placement);
ResFont ToRecord(const ui::LogFont& font);
ui::LogFont FromRecord(const ResFont& font);
