#include "info/info_run.h"

int main(int argc, char** argv) { return tervane::RunTervaneInfo(argc, argv); }
