// murmo --help and murmo --version, on standard output.
#pragma once

void print_help(const char* program);
void print_version();
