#pragma once

namespace pdv {

// Hands freed heap memory back to the system where the C library can, then lets the
// front end handle what is pending.
void LiberarMemoria();

}  // namespace pdv
