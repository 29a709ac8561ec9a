// The schematics of the two test designs (dual: +-15 V, 10 Vpk-pk out of
// 1 Vpk-pk, 20 kHz, 10 kOhm, 5 %; single: 12 V, 5 Vpk-pk) drawn in
// characters: graphics rows 1 to 29, as the full-screen program's cells
// and koru design --show both give them.  Expected renderings, typed out
// so that a change of the drawing shows as a readable difference.
#pragma once

#include <string>

namespace koru::testing {

inline const std::string dual_schematic_rows = R"(                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP
┌──────────────────────────────────────────R2──────────────────────────────────┐
│                                                                              │
│                                 ┌──────╱╲╱╲╱╲──────┐                         │
│                                 │        +Vcc      │                         │
│                C1        R1     │    │     ○       │                         │
│                                 │   2│⠉⠢⣀  │       │                         │
│        Vin○────┤├─────╱╲╱╲╱╲╱───●────┤ - ⠑⠤⡃7      │   C2                    │
│                                      │     ⠈⠑⢄⡀6   │                         │
│                                      │  IC1 ⡠⠔▶────●───┤├─────○Vout          │
│                                 ┌────┤ +⢀⡠⠒⡍4                                │
│                                 │   3│⠤⠒⠁  │                                 │
│                                 │          ○                                 │
│                                 │        -Vee                                │
│                                ⠩⠭⠍                                           │
│                                 ⠉                                            │
│                                                                              │
│┌──────┬──────────────┐                                                       │
││R1    │   24 KΩ      │                                                       │
││R2    │   240 KΩ     │                                                       │
││C1    │   1 uf       │                                                       │
││C2    │   .27 uf     │                                                       │
││IC1   │   NE531N     │                                                       │
││Vout  │   10 Vpk-pk  │                                                       │
││Vin   │   1 Vpk-pk   │                                                       │
││Vcc/ee│ +- 15 Volts  │                                                       │
││Gain  │   10         │                                                       │
│└──────┴──────────────┘                                                       │
└──────────────────────────────────────────────────────────────────────────────┘
)";

inline const std::string single_schematic_rows = R"(                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP
┌──────────────────────────────────────────R2──────────────────────────────────┐
│                                                                              │
│                                 ┌──────╱╲╱╲╱╲──────┐                         │
│                                 │        +Vcc      │                         │
│                C1        R1     │    │     ○       │                         │
│                                 │   2│⠉⠢⣀  │       │                         │
│        Vin○────┤├─────╱╲╱╲╱╲╱───●────┤ - ⠑⠤⡃7      │   C2                    │
│                                      │     ⠈⠑⢄⡀6   │                         │
│                          R3          │  IC1 ⡠⠔▶────●───┤├─────○Vout          │
│            +Vcc ○─────╱╲╱╲╱╲╱───●────┤ +⢀⡠⠒⡍4                                │
│                                 │   3│⠤⠒⠁  │                                 │
│                                 ╲         ⠩⠭⠍                                │
│                                 ╱          ⠉                                 │
│                             R4  ╲                                            │
│                                 ╱                                            │
│┌──────┬──────────────┐          │                                            │
││R1    │   20 KΩ      │         ⠩⠭⠍                                           │
││R2    │   100 KΩ     │          ⠉                                            │
││R3    │   12 KΩ      │                                                       │
││R4    │   12 KΩ      │                                                       │
││C1    │   1.2 uf     │                                                       │
││C2    │   .27 uf     │                                                       │
││IC1   │   NE531N     │                                                       │
││Vout  │   5 volts    │                                                       │
││Vin   │   1 Vpk-pk   │                                                       │
││Vcc   │   12 Volts   │                                                       │
││Gain  │   5          │                                                       │
└┴──────┴──────────────┴───────────────────────────────────────────────────────┘
)";

}  // namespace koru::testing
