// The calls that go up the layers (core < screen < daemon_client < peer <
// menus), installed in one place. Every lower layer reaches a higher one
// only through the hooks set here.
#pragma once

// Installs every hook; main() calls it first, the unit tests' fixture too.
void wire_client();
