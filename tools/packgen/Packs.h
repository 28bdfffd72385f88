// The four packs the product carries and the rules each must keep before it is written.
#pragma once

#include "PackBuilder.h"

#include <string>
#include <vector>

namespace PackGen {

void BuildMainPack(PackBuilder& pack);
void BuildGalleonPack(PackBuilder& pack);
void BuildTowersPack(PackBuilder& pack);
void BuildCovePack(PackBuilder& pack);

// Depth of the boat at rest under water; island paths run at it.
constexpr float kBoatDepth = -1500.0f;

// Each broken rule as "object \"name\": rule"; empty when the pack keeps them all.
std::vector<std::string> CheckCommonRules(const PackBuilder& pack);
std::vector<std::string> CheckMainRules(const PackBuilder& pack);
// offsetX: where the tour places the island (50,000 or 80,000 units ahead of the boat).
std::vector<std::string> CheckIslandRules(const PackBuilder& pack, float offsetX);

} // namespace PackGen

namespace PackGen {
// The main pack's sea floor, for the camera rules.
float MainFloorHeight(float x, float y);
}
