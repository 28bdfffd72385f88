// Pack nodes for the scene-graph tests: matrix frames at given times whose matrices translate
// along X by ten units a frame, so a local matrix tells which pose it holds.
#pragma once

#include "Scene.pb.h"

#include <d3dx9math.h>

#include <string>
#include <vector>

inline void FillMatrix(ScenePack::Matrix* pMatrix, const D3DXMATRIX& m)
{
    pMatrix->clear_values();
    const float* pValues = m;
    for (int i = 0; i < 16; ++i)
        pMatrix->add_values(pValues[i]);
}

inline ScenePack::ObjectProperties MakeNode(const std::string& strName, const std::vector<int>& times,
                                            unsigned uAnimTimeEnd)
{
    ScenePack::ObjectProperties properties;
    properties.set_name(strName);
    properties.set_animtimeend(int(uAnimTimeEnd));
    for (size_t i = 0; i < times.size(); ++i)
    {
        ScenePack::MatrixFrame* pFrame = properties.add_matrixframe();
        pFrame->set_time(times[i]);
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, 10.0f * float(i), 0.0f, 0.0f);
        FillMatrix(pFrame->mutable_matrix(), m);
    }
    return properties;
}
