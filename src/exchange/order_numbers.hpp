#pragma once
// The numbers of an order as the exchanges take them: the text of a quantity or price, and
// quantities and prices brought onto a contract's steps.

#include <string>

namespace kestovan::exchange {

// Number text sent to the exchanges: 8 decimals, trailing zeros and "." removed ("0" when
// nothing is left): 0.1 → "0.1", 12.0 → "12", 0.000000001 → "0".
std::string fmt_num(double value);

// Decimals of a step: 0 for a step of 1 or more, else the step's own decimals (0.0005 → 4).
int step_decimals(double step);
// Down / to nearest (exact halves to even) multiple of `step`, binary noise removed. A step
// not above 0 leaves the value unchanged.
double round_down(double value, double step);
double round_to_step(double value, double step);

}  // namespace kestovan::exchange
