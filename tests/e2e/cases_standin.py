"""The Windows build with no -A switch, so on the default d2xx driver, bound to FTD2XX.dll.

The stand-in FTD2XX.dll (the simulated adapter behind the vendor's calls) is placed where a
case says (e2e.place_program), and takes its options from QUILLON_SIM_OPTIONS ("sim"). A case
marked "native" must also give exactly what the native build gives for the same arguments with
-Asim:<sim>: the same call record, and the same output but for encoding and line ends. Run
under wine only (--wine --standin FTD2XX.dll --native-exe <native quillon>).
"""
import os
import shutil
import subprocess
import tempfile

from cases_entry import (NO_INPUT, REFUSED_BAUD, REFUSED_BIT_MODE, RUN_ERR, RUN_OUT, TWICE,
                         USB_TIMED, undefined, clock_warning, lost, opened)

REC = "record=rec.txt,target=none"


def partial_freed(folder, target, proc):
    with open(os.path.join(folder, "partial-standin.txt")) as f:
        notes = f.read()
    return [] if notes == "loaded\nfreed\n" else ["the partial library noted %r" % notes]


NO_LIBRARY = "d2xx: the vendor's D2XX library was not found\n"


def standin(name, args, dll="beside", sim=REC, **expect):
    expect.setdefault("stderr", RUN_ERR if expect.get("stdout") == RUN_OUT else "")
    return dict(name=name, args=args, dll=dll, sim=sim, native=True, windows_only=True, **expect)


def without_native(case):
    return {key: value for key, value in case.items() if key != "native"}


def writes(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\r\n") for line in f if line.startswith("FT_Write ")]


def writes_as_native(sim, args):
    """The writes, call by call and byte by byte, are those of the native build on -Asim:<sim>:
    the d2xx driver tells the link the chip as the sim driver does."""
    def check(folder, target, proc):
        if target.native is None:
            return ["this case compares with the native build: give --native-exe"]
        native_folder = tempfile.mkdtemp(prefix="e2e-native-")
        try:
            subprocess.run([target.native.exe, "-Asim:" + sim] + args, cwd=native_folder,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=target.native.env({}), timeout=120)
            got, want = writes(os.path.join(folder, "rec.txt")), writes(
                os.path.join(native_folder, "rec.txt"))
            if got != want:
                at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                          min(len(got), len(want)))
                return ["FT_Write %d differs from the native -Asim run (%d writes, native %d): "
                        "%.60r, native %.60r" % (at, len(got), len(want), got[at:at + 1],
                                                 want[at:at + 1])]
            return []
        finally:
            shutil.rmtree(native_folder, ignore_errors=True)
    return check


FT232H = "record=rec.txt,usb=ft232h"
FAST_READ_BACK = ["-F", "-Rback.mot", "-MFE00"]

CASES = [
    standin("stand-in beside the program: defaults", ["good.mot"], stdout=RUN_OUT,
            **opened()),
    # -F on the stand-in: FT_Read, FT_SetTimeouts and FT_GetDeviceInfo bound by name;
    # synchronous mode, then the waits of its reads and writes bounded (a call the -Asim driver
    # has no need of, so the record is not compared with a native run), then the chip asked.
    without_native(standin("stand-in: -F -E, synchronous mode with its waits bounded", ["-F", "-E"],
            stdout_counted="initialize OK\nGet Device\nstatus = 0, index = 1\n", stderr=RUN_ERR,
            record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 150000 -> 0", "FT_Read 0 -> 0",
                         "FT_SetBitMode 11 4 -> 0", "FT_SetTimeouts 5000 5000 -> 0",
                         "FT_GetDeviceInfo -> 0 5", "FT_GetLatencyTimer -> 0 16",
                         "FT_SetLatencyTimer 1 -> 0"])),
    # -F on a high-speed chip: FT_GetDeviceInfo tells an FT232H (the vendor's type 8), and each
    # resolve holds the levels to its packet of 510 samples, as on -Asim:usb=ft232h.
    without_native(standin("stand-in on an FT232H: -F -R, the chip told, its packets filled",
            FAST_READ_BACK, sim=FT232H,
            stdout_counted="initialize OK\nGet Device\nread ... done.\n", stderr=None,
            # the stand-in's pauses are the system's, not the simulated chip's
            stderr_re=USB_TIMED.replace(r"1\.10", "[0-9]+\\.[0-9]{2}") % "FT232H",
            record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0", "FT_Read 0 -> 0",
                         "FT_SetBitMode 11 4 -> 0", "FT_SetTimeouts 5000 5000 -> 0",
                         "FT_GetDeviceInfo -> 0 8"],
            check=writes_as_native(FT232H, FAST_READ_BACK))),
    # An older FTD2XX.dll, without FT_GetDeviceInfo, on the same FT232H: the chip cannot be
    # told, and fast mode runs on as for a full-speed chip, each resolve held to a packet of 62
    # samples: its writes are those of -Asim:usb=ft232r, byte by byte, and the run is as good.
    without_native(standin("older FTD2XX.dll without FT_GetDeviceInfo: -F -R padded as full speed",
            FAST_READ_BACK, dll="older", sim=FT232H,
            stdout_counted="initialize OK\nGet Device\nread ... done.\n", stderr=None,
            stderr_re=USB_TIMED.replace(r"1\.10", "[0-9]+\\.[0-9]{2}") % "FT232H",
            record_head=["FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 0", "FT_Read 0 -> 0",
                         "FT_SetBitMode 11 4 -> 0", "FT_SetTimeouts 5000 5000 -> 0",
                         "FT_GetLatencyTimer -> 0 16"],
            check=writes_as_native("record=rec.txt,usb=ft232r", FAST_READ_BACK))),
    standin("stand-in in the system folder: defaults", ["good.mot"], dll="system",
            stdout=RUN_OUT, **opened()),
    standin("stand-in: baud rate and latency timer, restored at close",
            ["-b9600", "-T300", "good.mot"], stdout=RUN_OUT, stderr=clock_warning(9600) + RUN_ERR,
            **opened(baud=9600, latency=44)),
    standin("stand-in: -T0 keeps the latency timer", ["-T0", "-B115200", "good.mot"],
            stdout=RUN_OUT, stderr=clock_warning(115200) + RUN_ERR, **opened(baud=115200)),
    # The reason the list would give follows, which the simulated adapter has no word for.
    without_native(standin("stand-in: the adapter is not found", ["good.mot"],
                           sim="record=rec.txt,fail=open", stdout="open error\n",
                           stderr="d2xx: no adapter found; check the cable\n",
                           record=["FT_Open 0 -> 2"])),
    standin("stand-in: baud and bit-mode failures are not examined", ["good.mot"],
            sim=REC + ",fail=baud,fail=bitmode", stdout=RUN_OUT,
            stderr=REFUSED_BAUD + REFUSED_BIT_MODE, record_head=[
                "FT_Open 0 -> 0", "FT_SetBaudRate 230400 -> 4", "FT_SetBitMode 11 1 -> 4",
                "FT_Write 4 08 0A 0A 0B -> 0"], record_tail=["FT_Close -> 0"]),
    # FT_Write that times out returns success with fewer bytes written: a failed write.
    standin("stand-in: a short FT_Write is a failed write", ["good.mot"], sim=REC + ",stall=100",
            stdout=RUN_OUT, stderr=lost("FT_Write"), record_tail=["FT_Close -> 0"]),
    standin("stand-in: bad arguments never open the adapter", ["-X", "good.mot", "b.mot"],
            stdout="", stderr=undefined("-X") + TWICE, record=None),
    standin("stand-in: no input file never opens the adapter", ["-B9600"], stdout="",
            stderr=NO_INPUT, record=None),
    # Adapter choice through the vendor's library.
    dict(name="d2xx list: the devices the library enumerates, nothing opened",
         args=["-Ad2xx:list", "good.mot"], dll="beside", sim=REC, windows_only=True,
         stdout="0 0403:6001 SIM00001 simulated adapter\n", stderr="", record=None),
    dict(name="d2xx list with no device: said", args=["-Ad2xx:list"], dll="beside",
         sim="record=rec.txt,fail=open", windows_only=True, stdout="",
         stderr="d2xx: no adapter found; check the cable\n", record=None),
    dict(name="d2xx index=1 opens device 1", args=["-Ad2xx:index=1", "good.mot"], dll="beside",
         sim=REC, windows_only=True, stdout="open error\n",
         stderr="d2xx: there is no device 1: the library knows 1 (-Ad2xx:list names them)\n",
         record=["FT_Open 1 -> 2"]),
    dict(name="d2xx index=0 is the default device", args=["-Ad2xx:index=0", "good.mot"],
         dll="beside", sim=REC, windows_only=True, stdout=RUN_OUT, stderr=RUN_ERR, **opened()),
    # Several adapters: "all" is what the library enumerates.
    dict(name="d2xx all finding one device is a run of one adapter",
         args=["-Ad2xx:all", "good.mot"], dll="beside", sim=REC, windows_only=True,
         stdout=RUN_OUT, stderr=RUN_ERR, **opened()),
    dict(name="d2xx all finding no device: refused before any opens",
         args=["-Ad2xx:all", "good.mot"], dll="beside", sim="record=rec.txt,fail=open",
         windows_only=True, stdout="",
         stderr="quillon: -Ad2xx:all matches no adapter; nothing was opened\n", record=None),
    dict(name="d2xx: one device named twice", args=["-Ad2xx", "-Ad2xx:index=0", "good.mot"],
         dll="beside", sim=REC, windows_only=True, stdout="",
         stderr="quillon: -Ad2xx and -Ad2xx:index=0 name the same adapter (d2xx:index=0); "
                "nothing was opened\n", record=None),
    # The library is looked for in the program's folder and the system folder only.
    dict(name="FTD2XX.dll on PATH is not loaded", args=["good.mot"], dll="path",
         sim=REC, windows_only=True, stdout="open error\n", stderr=NO_LIBRARY, record=None),
    dict(name="FTD2XX.dll planted beside the input file, the current directory, is not loaded",
         args=["good.mot"], dll="cwd", sim=REC, windows_only=True, stdout="open error\n",
         stderr=NO_LIBRARY, record=None),
    # A library without every call is let go of at once, and the open fails as with none.
    dict(name="FTD2XX.dll without every call: freed, open error", args=["good.mot"],
         dll="partial", windows_only=True, stdout="open error\n",
         stderr="d2xx: the D2XX library found lacks calls of the vendor's library; it was let go\n",
         record=None, check=partial_freed),
    # No FTD2XX.dll anywhere the loader looks: open error, and the line the list would give.
    dict(name="no FTD2XX.dll: open error, exit 0", args=["good.mot"], dll="none",
         windows_only=True, stdout="open error\n", stderr=NO_LIBRARY, record=None),
    dict(name="no FTD2XX.dll: -T given, still only open error", args=["-T5", "good.mot"],
         dll="none", windows_only=True, stdout="open error\n", stderr=NO_LIBRARY, record=None),
    dict(name="no FTD2XX.dll, -S: open error and the no-adapter status", args=["-S", "good.mot"],
         dll="none", windows_only=True, stdout="open error\n", stderr=NO_LIBRARY, record=None,
         exit=3),
]

# pinrate.exe on the stand-in, with no keys (the end of input reads as Escape, so no pass runs
# and the output holds no time).
TESTER_CASES = [
    standin("pinrate on the stand-in: open, no pass, close", ["-O1", "-t300"], stdin_file=b"",
            stdout="gdwTck=0, gdwTdo=0\n", record=[
                "FT_Open 0 -> 0", "FT_SetBaudRate 921600 -> 0", "FT_SetBitMode 172 1 -> 0",
                "FT_GetLatencyTimer -> 0 16", "FT_SetLatencyTimer 44 -> 0",
                "FT_SetLatencyTimer 16 -> 0", "FT_Close -> 0"]),
    standin("pinrate on the stand-in: baud rate refused", [], sim=REC + ",fail=baud",
            stdin_file=b"", stdout="FT_SetBaudRate error\n",
            record=["FT_Open 0 -> 0", "FT_SetBaudRate 921600 -> 4", "FT_Close -> 0"]),
    dict(name="pinrate with no FTD2XX.dll: open error, exit 0", args=[], dll="none",
         windows_only=True, stdin_file=b"", stdout="open error\n", stderr=NO_LIBRARY,
         record=None),
]
