#pragma once
// sensortest-cli --site FILE --emit icinga2|nagios: the monitoring engine's
// objects for the devices of a site file. One host per converter (the
// address as written), a service per device named after it, so that the
// services of one converter are checked one after another (one connection
// per address and port) and a site run's passive results find their
// service by the same names.
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/site_file.h"

namespace st::cli {

enum class Engine { Icinga2, Nagios };

// The object names of one device in the engine's configuration.
struct EngineNames {
    std::string host;     // the converter's (or serial port's) address
    std::string service;  // the device's name, made safe for the engine
};

// A name as the engine can take it: Icinga 2 refuses '!' (it joins host
// and service names), Nagios the characters of its stock
// illegal_object_name_chars and ';' (the external commands' separator).
// Each is replaced by '_'.
std::string engine_object_name(Engine engine, std::string_view name);

// The names of every device, in file order; `errors` gets "path:line:
// why" for each device whose service name is already another device's on
// the same host once made safe.
std::vector<EngineNames> engine_names(Engine engine, const SiteFile& file, std::vector<std::string>& errors);

// The configuration text. Passive: no active checks, a freshness check
// instead, for a site run that submits the results.
std::string emit_icinga2(const SiteFile& file, const std::vector<EngineNames>& names, bool passive);
std::string emit_nagios(const SiteFile& file, const std::vector<EngineNames>& names, bool passive);

// Reads the site file and writes the configuration to `out`; errors one
// line each to `err`. Returns the exit status.
int run_emit(const std::string& site_path, Engine engine, bool passive, std::ostream& out, std::ostream& err);

}  // namespace st::cli
