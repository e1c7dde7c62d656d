#!/usr/bin/python3
"""`lumetra-theme metrics` on sysfs trees of real machines (LUMETRA_SYSFS_ROOT)
and with the tests' stand-in NVML (LUMETRA_NVML_LIBRARY): each prints the
values the tree measures and names exactly the other sensor fields in
`estimated`. nvidia-smi is kept out of reach (PATH is an empty folder).

usage: metrics_sensors_check.py LUMETRA_THEME NVML_STANDIN [--show]
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

SENSOR_FIELDS = ("cpu_temp", "cpu_fan", "gpu_usage", "gpu_temp", "gpu_clock", "gpu_fan",
                 "gpu_power_w", "gpu_mem_used_mb", "gpu_mem_total_mb")
CARD = ("gpu_usage", "gpu_temp", "gpu_clock", "gpu_fan", "gpu_power_w", "gpu_mem_used_mb",
        "gpu_mem_total_mb")

INTEL = {
    "class/hwmon/hwmon0/name": "acpitz", "class/hwmon/hwmon0/temp1_input": "27800",
    "class/hwmon/hwmon1/name": "coretemp",
    "class/hwmon/hwmon1/temp1_label": "Package id 0", "class/hwmon/hwmon1/temp1_input": "52000",
    "class/hwmon/hwmon1/temp2_label": "Core 0", "class/hwmon/hwmon1/temp2_input": "61000",
    "class/hwmon/hwmon2/name": "nct6775", "class/hwmon/hwmon2/fan1_input": "1200",
    "class/thermal/thermal_zone0/type": "acpitz", "class/thermal/thermal_zone0/temp": "27800",
    "class/drm/card0/device/vendor": "0x8086", "class/drm/card0/gt_cur_freq_mhz": "350",
}
AMD = {
    "class/hwmon/hwmon0/name": "nvme",
    "class/hwmon/hwmon0/temp1_label": "Composite", "class/hwmon/hwmon0/temp1_input": "38850",
    "class/hwmon/hwmon1/name": "k10temp",
    "class/hwmon/hwmon1/temp1_label": "Tctl", "class/hwmon/hwmon1/temp1_input": "65500",
    "class/drm/card1/device/vendor": "0x1002",
    "class/drm/card1/device/gpu_busy_percent": "37",
    "class/drm/card1/device/mem_info_vram_used": "2147483648",
    "class/drm/card1/device/mem_info_vram_total": "8589934592",
    "class/drm/card1/device/hwmon/hwmon2/temp1_label": "edge",
    "class/drm/card1/device/hwmon/hwmon2/temp1_input": "48000",
    "class/drm/card1/device/hwmon/hwmon2/freq1_input": "1850000000",
    "class/drm/card1/device/hwmon/hwmon2/fan1_input": "1100",
    "class/drm/card1/device/hwmon/hwmon2/power1_average": "95000000",
}
FAN = {
    "class/hwmon/hwmon3/name": "it8688",
    "class/hwmon/hwmon3/fan1_label": "CPU_OPT", "class/hwmon/hwmon3/fan1_input": "900",
    "class/hwmon/hwmon3/fan3_label": "CPU Fan", "class/hwmon/hwmon3/fan3_input": "1450",
}
ARM = {
    "class/thermal/thermal_zone0/type": "gpu-thermal", "class/thermal/thermal_zone0/temp": "44000",
    "class/thermal/thermal_zone1/type": "cpu-thermal", "class/thermal/thermal_zone1/temp": "47236",
}
UNREADABLE = {
    "class/hwmon/hwmon0/name": "coretemp",
    "class/hwmon/hwmon0/temp1_label": "Package id 0", "class/hwmon/hwmon0/temp1_input": "<fifo>",
    "class/drm/card0/device/vendor": "0x1002",
    "class/drm/card0/device/gpu_busy_percent": "<folder>",
    "class/drm/card0/device/mem_info_vram_total": "4294967296",
    "class/drm/card0/device/hwmon/hwmon1/temp1_label": "edge",
    "class/drm/card0/device/hwmon/hwmon1/temp1_input": "-263000",
    "class/drm/card0/device/hwmon/hwmon1/freq1_input": "N/A",
}

# (machine, tree, NVML, measured values, sensors named on the source line)
CASES = [
    ("Intel desktop with ACPI decoy", INTEL, False,
     {"cpu_temp": 52.0, "gpu_clock": 350.0}, ["coretemp", "i915"]),
    ("AMD processor and card, NVMe decoy", AMD, False,
     {"cpu_temp": 65.5, "gpu_usage": 37.0, "gpu_temp": 48.0, "gpu_clock": 1850.0,
      "gpu_fan": 1100.0, "gpu_power_w": 95.0, "gpu_mem_used_mb": 2048.0,
      "gpu_mem_total_mb": 8192.0}, ["k10temp", "amdgpu"]),
    ("labelled processor fan", FAN, False, {"cpu_fan": 1450.0}, ["it8688"]),
    ("ARM board, thermal zone only", ARM, False, {"cpu_temp": 47.236},
     ["thermal_zone:cpu-thermal"]),
    ("nothing", {}, False, {}, []),
    ("unreadable files", UNREADABLE, False, {"gpu_mem_total_mb": 4096.0}, ["amdgpu"]),
    ("nothing in sysfs, NVML stand-in", {}, True,
     {"gpu_usage": 37.0, "gpu_temp": 61.0, "gpu_clock": 1710.0, "gpu_power_w": 115.25,
      "gpu_mem_used_mb": 3072.0, "gpu_mem_total_mb": 12288.0}, ["NVML"]),
]


def build(root, tree):
    (root / "class").mkdir(parents=True)
    for relative, text in tree.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if text == "<fifo>":
            os.mkfifo(path)
        elif text == "<folder>":
            path.mkdir()
        else:
            path.write_text(text + "\n")


def main():
    tool, standin = sys.argv[1:3]
    show = "--show" in sys.argv[3:]
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        empty_path = Path(d) / "no-tools"
        empty_path.mkdir()
        for i, (machine, tree, nvml, measured, sensors) in enumerate(CASES):
            root = Path(d) / f"tree{i}"
            build(root, tree)
            env = dict(os.environ, LUMETRA_SYSFS_ROOT=str(root), PATH=str(empty_path),
                      LUMETRA_NVML_LIBRARY=standin if nvml else str(Path(d) / "no-nvml.so"))
            out = subprocess.run([tool, "metrics"], env=env, check=True, capture_output=True,
                                 text=True, timeout=60).stdout
            sample = json.loads(out)
            estimated = [f for f in sample["estimated"] if f in SENSOR_FIELDS]
            expected = [f for f in SENSOR_FIELDS if f not in measured]
            problems = []
            if estimated != expected:
                problems.append(f"estimated {estimated}, expected {expected}")
            for field, value in measured.items():
                if abs(sample[field] - value) > 1e-9:
                    problems.append(f"{field} = {sample[field]}, expected {value}")
            if sample["sensors"] != sensors:
                problems.append(f"sensors {sample['sensors']}, expected {sensors}")
            if not any(f in measured for f in CARD):
                # No card read: the synthetic one, all of it named as such.
                if not set(CARD) <= set(sample["estimated"]):
                    problems.append("a synthetic card's fields are not all named")
            print(f"{machine}: {'ok' if not problems else 'FAILED'}")
            if show or problems:
                print("  " + out.strip())
            for p in problems:
                print("  " + p)
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
