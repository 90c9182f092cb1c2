// A full programming run through the ftdi driver and the real libftdi1 on the emulated FT232R
// (the stand-in libusb), paced in real time: the programmer runs as a child process with the
// stand-in on its library path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FtdiRunFigures {
    bool ok = false;      // every block written and verified, and the flash holds the image
    std::string failure;  // what went wrong otherwise
    double wallS = 0;     // wall time of the child, pauses included
    uint64_t bytes = 0;   // gdwTck of its counter line
    uint64_t samples = 0; // gdwTdo of its counter line
};

// Whether this build knows where quillon and the stand-in libusb are.
bool FtdiRunAvailable();

// One run of quillon -Aftdi on the emulated FT232R at 4 bytes a second per baud, with these
// extra switches (e.g. "-T1") and these extra emulation options (e.g. "serve=1000").
FtdiRunFigures FtdiRunOnce(const std::string& srecPath, const std::vector<uint8_t>& image,
                           const std::vector<std::string>& switches, const std::string& emulation);

// The same image on several emulated FT232Rs at once (-Aftdi:all), each on a root port of its
// own: wall time of the whole run, ok when every chip holds the image.
FtdiRunFigures FtdiRunSeveral(const std::string& srecPath, const std::vector<uint8_t>& image,
                              int adapters);

// quillon -W on the emulated FT232R at real pace with no board on its pins, stopped after the
// given seconds: its wall time and CPU time. False when it did not end as a wait without
// boards does.
bool FtdiWaitCost(double seconds, double* wallS, double* cpuS);
