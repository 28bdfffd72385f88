// Pieces every pack builds from: noise terrain in tiles, scattered rocks, camera key loops and
// the common materials (an environment cube of six faces, merged-alpha maps).
#pragma once

#include "PackBuilder.h"
#include "Textures.h"

#include <functional>
#include <string>
#include <vector>

namespace PackGen {

using HeightField = std::function<float(float, float)>;

// Terrain over [-extent, extent]^2 around `centre`, tiles x tiles objects named prefix01.. each of
// quads x quads cells, normals from the height field itself so tiles meet smoothly.
void AddTerrain(PackBuilder& pack, const std::string& parent, const std::string& prefix, const std::string& material,
                float extent, int tiles, int quads, const HeightField& height, float uvRepeat);

// The floor beyond a terrain: one coarse mesh over [-outer, outer]^2 without the cells that lie
// wholly within [-inner, inner]^2, sunk by `sink` so that the finer terrain shows where both
// lie. Far away, under fog, the coarse cells cost little.
void AddFarFloor(PackBuilder& pack, const std::string& parent, const std::string& name, const std::string& material,
                 float inner, float outer, int quads, float sink, const HeightField& height, float uvRepeat);

struct RockSpec
{
    std::string name;
    V3 position;
    float radius;
    float squash;
    float turn;
};

// Rocks sitting on the height field (their base sunk a little into it).
void AddRocks(PackBuilder& pack, const std::string& parent, const std::string& material,
              const std::vector<RockSpec>& rocks, uint32_t seed);

// A closed loop of camera keys over `seconds`: the eye at position(t), t in [0, 1), looking at
// target(t); the last key repeats the first.
std::vector<M4> CameraLoop(float seconds, const std::function<V3(float)>& eye, const std::function<V3(float)>& target);

// The environment cube's six faces, embedded once per pack under prefix + "_px" etc.
std::vector<std::string> AddEnvironmentFaces(PackBuilder& pack, const std::string& prefix, int size,
                                             const Colour& top, const Colour& bottom);

// Material helpers (diffuse colour white unless given).
ScenePack::Material* DiffuseMaterial(PackBuilder& pack, const std::string& name, const std::string& image,
                                     bool twoSided = false, int addressModes = 0);
// Diffuse merged with an alpha picture (addressModes 2, or 42 clamped).
ScenePack::Material* AlphaMaterial(PackBuilder& pack, const std::string& name, const std::string& image,
                                   const std::string& alphaImage, bool clamp, bool twoSided = true);
// Diffuse with an environment cube, and an environment-alpha mask when given.
ScenePack::Material* EnvironmentMaterial(PackBuilder& pack, const std::string& name, const std::string& image,
                                         const std::vector<std::string>& faces, const std::string& envAlpha);

float Pi();
// 0 up to r0, 1 from r1 on, smooth between: where a floor's shape changes with the distance.
float Smooth(float r, float r0, float r1);

} // namespace PackGen
