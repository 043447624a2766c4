/*
 * Hands control to kc::run and exits with its status.
 */
#include "app.h"

int main() { return kc::run(); }
