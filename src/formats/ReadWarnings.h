// The read warnings of a scan in words, for the front ends to show (never in the protocol
// or the export).
#pragma once

#include <string>

#include "scan/Scan.h"

// One English sentence: what the reader found, where it first did, what it means and,
// where there is one, what to do. `decimalSeparator` is the one the scan was read with.
std::string ReadWarningText(const TReadWarning& warning, char decimalSeparator);
