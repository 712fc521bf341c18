#include "Calvane/CalvaneApp/Entry.hpp"

int main(int argc, char** argv) { return calvane::runDeveloperModeOrApp(argc, argv); }
