"""The metrics record that themes receive as ``snap``.

A plain Python object: its fields are ordinary attributes, ``disks`` is an
ordinary list that a theme may sort or append to, and a snapshot can be
copied (``copy.copy``, ``copy.deepcopy``) and pickled, so that a theme may
keep a history of earlier samples. The host builds a new one for every
frame; what a theme changes in it is seen by that theme alone.
"""

__all__ = ["SysSnapshot"]

# The fields in order with their defaults. "KB", "MB" and "GB" are
# 1024-based.
FIELDS = (
    ("host", "HOST"),
    ("source", "mock"),  # "aida64", "local" or "mock"
    ("cpu_name", "CPU"),
    ("cpu_usage", 0.0),  # percent
    ("cpu_temp", 0.0),  # degrees Celsius
    ("cpu_clock", 0.0),  # MHz
    ("cpu_fan", 0.0),  # no common unit: RPM estimates, or a percentage
    ("gpu_name", "GPU"),
    ("gpu_usage", 0.0),
    ("gpu_temp", 0.0),
    ("gpu_clock", 0.0),
    ("gpu_fan", 0.0),
    ("ram_total_gb", 16.0),  # GiB
    ("ram_used_mb", 0.0),  # MiB
    ("ram_percent", 0.0),
    ("disks", None),  # [(label, percent used), ...], up to three
    ("net_up_kb", 0.0),  # KiB per second
    ("net_down_kb", 0.0),  # KiB per second
    ("fps", 0.0),  # the stream's smoothed rate; 0 in previews
    # Names of the fields whose values are estimates, synthetic waves or
    # defaults rather than readings; empty when everything is measured.
    ("estimated", ()),
    ("gpu_power_w", 0.0),  # watts; 0.0 (and in estimated) when unknown
    ("gpu_mem_used_mb", 0.0),  # MiB
    ("gpu_mem_total_mb", 0.0),  # MiB
)
FIELD_NAMES = tuple(name for name, _ in FIELDS)


def _disks(value):
    out = []
    for item in value:
        pair = tuple(item)
        if len(pair) != 2:
            raise ValueError("disks holds (label, percent) pairs")
        out.append((str(pair[0]), float(pair[1])))
    return out


class SysSnapshot:
    """One metrics sample: twenty-three fields, readable and writable by name."""

    __hash__ = None  # a record that changes has no stable hash

    def __init__(self, host="HOST", source="mock", cpu_name="CPU", cpu_usage=0.0,
                 cpu_temp=0.0, cpu_clock=0.0, cpu_fan=0.0, gpu_name="GPU", gpu_usage=0.0,
                 gpu_temp=0.0, gpu_clock=0.0, gpu_fan=0.0, ram_total_gb=16.0, ram_used_mb=0.0,
                 ram_percent=0.0, disks=None, net_up_kb=0.0, net_down_kb=0.0, fps=0.0,
                 estimated=(), gpu_power_w=0.0, gpu_mem_used_mb=0.0, gpu_mem_total_mb=0.0):
        self.host = host
        self.source = source
        self.cpu_name = cpu_name
        self.cpu_usage = cpu_usage
        self.cpu_temp = cpu_temp
        self.cpu_clock = cpu_clock
        self.cpu_fan = cpu_fan
        self.gpu_name = gpu_name
        self.gpu_usage = gpu_usage
        self.gpu_temp = gpu_temp
        self.gpu_clock = gpu_clock
        self.gpu_fan = gpu_fan
        self.ram_total_gb = ram_total_gb
        self.ram_used_mb = ram_used_mb
        self.ram_percent = ram_percent
        self.disks = [] if disks is None else _disks(disks)
        self.net_up_kb = net_up_kb
        self.net_down_kb = net_down_kb
        self.fps = fps
        self.estimated = tuple(str(name) for name in estimated)
        self.gpu_power_w = gpu_power_w
        self.gpu_mem_used_mb = gpu_mem_used_mb
        self.gpu_mem_total_mb = gpu_mem_total_mb

    def __eq__(self, other):
        if not isinstance(other, SysSnapshot):
            return NotImplemented
        return all(getattr(self, n, None) == getattr(other, n, None) for n in FIELD_NAMES)

    def __repr__(self):
        parts = ", ".join(f"{n}={getattr(self, n, None)!r}" for n in FIELD_NAMES)
        return f"SysSnapshot({parts})"
