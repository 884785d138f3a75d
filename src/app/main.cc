#include "app/app_main.h"

int main(int argc, char** argv) { return keldra::app_main(argc, argv); }
