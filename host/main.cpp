#include "host/Startup.h"

int main(int argc, char** argv) { return qv::RunQuilvane(argc, argv); }
