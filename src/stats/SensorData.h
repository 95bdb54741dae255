#pragma once
// "sensor_data.tab": a labelled table of 200 synthetic sensor observations
// (radius, distance and temperature of the nearest thing and its kind), for
// use outside the simulation.

#include <filesystem>
#include <iosfwd>

class Random;
class World;

inline constexpr const char* kSensorDataFileName = "sensor_data.tab";
inline constexpr int kSensorDataObjects = 200;

// The whole table; two draws from `rng` per row, distance first.
void WriteSensorData(std::ostream& out, Random& rng);

// The "Test" command: rewrites sensor_data.tab in the output folder, drawing
// from the world's random stream. A file that cannot be written is reported
// to the world (a link or folder in its place stays untouched); the draws
// are made all the same.
void ExportSensorData(World& world, const std::filesystem::path& output_dir);
