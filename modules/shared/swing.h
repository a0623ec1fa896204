// Swing as a warp of time. Time runs in periods of P (clocks, quarter notes, any unit); within
// each period the straight time's middle is moved to the fraction s of it, so the first half
// lasts s * P and the second (1 - s) * P, while every period's ends stay where they are.
//
// `SwingTime` maps straight (musical) time to swung (played) time; `UnswingTime` is its inverse.
// The period is found with a floor, not a truncating modulo, so that both stay monotone through
// 0 into negative times (a pre-roll). A period that is not positive, or an amount outside (0, 1),
// leaves time unwarped.
#pragma once

namespace modules {

// SwingTime(6, 12, 0.66) = 7.92: the middle of a 12-clock period moves to 66 % of it.
double SwingTime(double t, double period, double amount);

// UnswingTime(7.92, 12, 0.66) = 6.
double UnswingTime(double t, double period, double amount);

}  // namespace modules
