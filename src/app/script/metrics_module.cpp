#include "app/script/metrics_module.h"

#include "app/core/metrics.h"

#include <pybind11/operators.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace lumetra::script {

namespace {

using Disks = std::vector<std::pair<std::string, double>>;

// Disks arrive from scripts as any sequence of (label, percent) pairs.
Disks disks_from_py(py::handle seq) {
    Disks out;
    for (auto item : seq) {
        auto pair = py::reinterpret_borrow<py::sequence>(item);
        if (pair.size() != 2) throw py::value_error("disks holds (label, percent) pairs");
        out.emplace_back(py::str(pair[0]).cast<std::string>(), py::float_(pair[1]).cast<double>());
    }
    return out;
}

}  // namespace

void bind_metrics(py::module_& m) {
    const SysSnapshot d;
    py::class_<SysSnapshot>(m, "SysSnapshot")
        .def(py::init([](std::string host, std::string source, std::string cpu_name, double cpu_usage,
                         double cpu_temp, double cpu_clock, double cpu_fan, std::string gpu_name,
                         double gpu_usage, double gpu_temp, double gpu_clock, double gpu_fan,
                         double ram_total_gb, double ram_used_mb, double ram_percent,
                         py::object disks, double net_up_kb, double net_down_kb, double fps) {
                 SysSnapshot s{std::move(host), std::move(source), std::move(cpu_name), cpu_usage,
                               cpu_temp, cpu_clock, cpu_fan, std::move(gpu_name), gpu_usage,
                               gpu_temp, gpu_clock, gpu_fan, ram_total_gb, ram_used_mb,
                               ram_percent, {}, net_up_kb, net_down_kb, fps};
                 if (!disks.is_none()) s.disks = disks_from_py(disks);
                 return s;
             }),
             py::arg("host") = d.host, py::arg("source") = d.source, py::arg("cpu_name") = d.cpu_name,
             py::arg("cpu_usage") = d.cpu_usage, py::arg("cpu_temp") = d.cpu_temp,
             py::arg("cpu_clock") = d.cpu_clock, py::arg("cpu_fan") = d.cpu_fan,
             py::arg("gpu_name") = d.gpu_name, py::arg("gpu_usage") = d.gpu_usage,
             py::arg("gpu_temp") = d.gpu_temp, py::arg("gpu_clock") = d.gpu_clock,
             py::arg("gpu_fan") = d.gpu_fan, py::arg("ram_total_gb") = d.ram_total_gb,
             py::arg("ram_used_mb") = d.ram_used_mb, py::arg("ram_percent") = d.ram_percent,
             py::arg("disks") = py::none(), py::arg("net_up_kb") = d.net_up_kb,
             py::arg("net_down_kb") = d.net_down_kb, py::arg("fps") = d.fps)
        .def_readwrite("host", &SysSnapshot::host)
        .def_readwrite("source", &SysSnapshot::source)
        .def_readwrite("cpu_name", &SysSnapshot::cpu_name)
        .def_readwrite("cpu_usage", &SysSnapshot::cpu_usage)
        .def_readwrite("cpu_temp", &SysSnapshot::cpu_temp)
        .def_readwrite("cpu_clock", &SysSnapshot::cpu_clock)
        .def_readwrite("cpu_fan", &SysSnapshot::cpu_fan)
        .def_readwrite("gpu_name", &SysSnapshot::gpu_name)
        .def_readwrite("gpu_usage", &SysSnapshot::gpu_usage)
        .def_readwrite("gpu_temp", &SysSnapshot::gpu_temp)
        .def_readwrite("gpu_clock", &SysSnapshot::gpu_clock)
        .def_readwrite("gpu_fan", &SysSnapshot::gpu_fan)
        .def_readwrite("ram_total_gb", &SysSnapshot::ram_total_gb)
        .def_readwrite("ram_used_mb", &SysSnapshot::ram_used_mb)
        .def_readwrite("ram_percent", &SysSnapshot::ram_percent)
        // Each read gives a new list of (label, percent) tuples; assign a
        // whole list to change it.
        .def_property(
            "disks",
            [](const SysSnapshot& s) {
                py::list out;
                for (const auto& [label, pct] : s.disks) out.append(py::make_tuple(label, pct));
                return out;
            },
            [](SysSnapshot& s, py::object v) { s.disks = disks_from_py(v); })
        .def_readwrite("net_up_kb", &SysSnapshot::net_up_kb)
        .def_readwrite("net_down_kb", &SysSnapshot::net_down_kb)
        .def_readwrite("fps", &SysSnapshot::fps)
        .def(py::self == py::self)
        .def("__repr__", [](const SysSnapshot& s) { return to_string(s); });
}

}  // namespace lumetra::script
