// The mark every PNG these tools write carries: a tEXt chunk with the
// keyword "Software" naming the project and its version. It tells the
// tools' own earlier outputs from a user's pictures, which a run must never
// replace by surprise.
#pragma once

#include <string>

#include "common/platform/sys_path.h"

// The text of the mark: "partsuite" and the version ("partsuite 1.1.0").
std::string png_software_text();

// True when the file at path is a PNG whose chunks before its image data
// hold the mark of any version of these tools.
bool png_written_by_these_tools(const sys_path& path);
