// The partweld run: finds every sprite description in a resource file,
// assembles its frames into merged/ and moves the consumed parts below used/.
#pragma once

int run_partweld(int argc, char** argv);
