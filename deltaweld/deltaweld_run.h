// The deltaweld run: lays every delta of a visual list over its base.
#pragma once

int run_deltaweld(int argc, char** argv);
