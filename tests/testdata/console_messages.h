// The messages the Mcode console tests print, exactly, as every kind of test expects them: the
// lines end in "\n" here (the C runtime writes CR LF for each to a file or pipe).
#pragma once

#include <string>

namespace klv::testdata {

inline const std::string kSetupFailedMessage = "ERROR: Unable to initialize VEMORA\n\n";
// CheckMCodeBit's read failure; CheckMCodeSequence's has one blank more after the "!".
inline const std::string kBitReadFailedMessage =
    "ERROR: Unable to read encrypted Mcode from the system!\n\n";
inline const std::string kSequenceReadFailedMessage =
    "ERROR: Unable to read encrypted Mcode from the system! \n\n";
inline const std::string kUsageMessage =
    "Usage: Tolka [Bit Position 1] [Bit Position 2] ... [Bit Position n]\n"
    "Valid bit positions are 0 - 79. 0 - 47 are SW Mcode and 48 - 79 are HW Mcode.\n"
    "All bit positions must be given in decimal.\n"
    "\n";

// The message for a bit outside 0 to 79, as the number is printed.
inline std::string InvalidBitMessage(const std::string& number) {
    return "ERROR: Invalid bit specified, " + number + ". Valid range is 0 - 79.\n\n";
}

}  // namespace klv::testdata
