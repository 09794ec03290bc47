#pragma once

#include <chrono>
#include <functional>

// The one clock of the system. Every delay, sleep and time-out is asked for in product seconds
// and passes through the time scale: 1 in the product, a small fraction in tests, so that a
// 15-second retry takes milliseconds while tests can still see that 15 seconds were asked for.
namespace platform::clock {

using Duration = std::chrono::nanoseconds;

double scale();
void setScale(double scale);  // > 0; tests only

// Tests may scale each duration by its own length instead: the rule gets the product seconds
// asked for and gives their scale, so that pauses pass at once while time-outs stay long enough
// for a slow build. The rule decides inside `scaled`, so no other thread's ask can change the
// scale between asking and waiting. An empty rule goes back to the one scale.
using ScaleRule = std::function<double(double seconds)>;
void setScaleRule(ScaleRule rule);  // tests only

// The real duration that `seconds` of product time take now.
Duration scaled(double seconds);

// Sleeps the calling thread for `seconds` of product time.
void sleepFor(double seconds);

// Tests watch what was asked for: the observer gets the product seconds of every delay, sleep
// and time-out asked through the clock, on the asking thread. Pass an empty function to stop.
using Observer = std::function<void(double seconds)>;
void setObserver(Observer observer);
void notifyAsked(double seconds);  // for the layers that turn a delay into a time-out themselves

}  // namespace platform::clock
