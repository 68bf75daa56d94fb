// How a long operation asks whether the user wants it stopped.
#pragma once

#include <functional>

/// Asked now and then while a long operation runs (about every 50 ms while an external
/// decoder runs); returning true stops it. The window answers from its Cancel button,
/// the command line from Ctrl+C.
using CancelCheck = std::function<bool()>;
