// Scene packs built in code for the scene tests and benchmark, written to a temporary folder that
// is the current folder and a member of the main storage while a test runs.
#pragma once

#include "Engine/Storage.h"
#include "Scene.pb.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <d3dx9math.h>

#include <string>

inline void SetPackColor(ScenePack::Color* pColor, float r, float g, float b, float a = 1.0f)
{
    pColor->set_r(r);
    pColor->set_g(g);
    pColor->set_b(b);
    pColor->set_a(a);
}

inline void SetPackMatrix(ScenePack::Matrix* pMatrix, const D3DXMATRIX& m)
{
    const float* pValues = m;
    for (int i = 0; i < 16; ++i)
        pMatrix->add_values(pValues[i]);
}

// Name, parent and one key frame placing the node at (x, y, z).
inline void FillPackObject(ScenePack::ObjectProperties* pObject, const std::string& strName,
                           const std::string& strParent, float x = 0.0f, float y = 0.0f, float z = 0.0f)
{
    pObject->set_name(strName);
    if (!strParent.empty())
        pObject->set_parentname(strParent);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    ScenePack::MatrixFrame* pFrame = pObject->add_matrixframe();
    pFrame->set_time(0);
    SetPackMatrix(pFrame->mutable_matrix(), m);
}

inline ScenePack::Material* AddPackMaterial(ScenePack::Scene& pack, const std::string& strName)
{
    ScenePack::Material* pMaterial = pack.add_material();
    pMaterial->set_name(strName);
    SetPackColor(pMaterial->mutable_diffuse(), 1.0f, 1.0f, 1.0f);
    SetPackColor(pMaterial->mutable_ambient(), 1.0f, 1.0f, 1.0f);
    SetPackColor(pMaterial->mutable_specular(), 0.0f, 0.0f, 0.0f);
    SetPackColor(pMaterial->mutable_emissive(), 0.0f, 0.0f, 0.0f);
    pMaterial->set_power(0.0f);
    pMaterial->set_twosided(true);
    return pMaterial;
}

// One mesh: a grid of n x n quads over [-1, 1]^2 at z 0.5 in the object's space.
inline ScenePack::GeomObject* AddPackGeom(ScenePack::Scene& pack, const std::string& strName,
                                          const std::string& strParent = "", const std::string& strMaterial = "Hull",
                                          unsigned n = 1)
{
    ScenePack::GeomObject* pObject = pack.add_geomobject();
    FillPackObject(pObject->mutable_object(), strName, strParent);
    ScenePack::MeshFrame* pFrame = pObject->add_meshframe();
    pFrame->set_time(0);
    *pFrame->add_mesh() = MakeGridMessage(MakeGrid(n), strMaterial);
    return pObject;
}

inline ScenePack::Light* AddPackLight(ScenePack::Scene& pack, const std::string& strName,
                                      const std::string& strParent = "")
{
    ScenePack::Light* pLight = pack.add_light();
    FillPackObject(pLight->mutable_object(), strName, strParent);
    pLight->set_type(ScenePack::Light::POINT);
    SetPackColor(pLight->mutable_diffuse(), 1.0f, 1.0f, 1.0f);
    SetPackColor(pLight->mutable_specular(), 0.0f, 0.0f, 0.0f);
    SetPackColor(pLight->mutable_ambient(), 0.0f, 0.0f, 0.0f);
    pLight->set_range(1000.0f);
    pLight->set_attenconst(1.0f);
    return pLight;
}

// A perspective camera (90 degrees, 4:3, near 0.1, far 100) at (x, y, z).
inline ScenePack::Camera* AddPackCamera(ScenePack::Scene& pack, const std::string& strName, float x = 0.0f,
                                        float y = 0.0f, float z = 0.0f)
{
    ScenePack::Camera* pCamera = pack.add_camera();
    FillPackObject(pCamera->mutable_object(), strName, "", x, y, z);
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2.0f, 4.0f / 3.0f, 0.1f, 100.0f);
    SetPackMatrix(pCamera->mutable_projectionmatrix(), projection);
    return pCamera;
}

// A temporary folder made the current folder and a member of the main storage.
class CPackFolder
{
public:
    explicit CPackFolder(const std::string& strName) : m_folder(strName)
    {
        GetCurrentDirectoryA(MAX_PATH, m_szOldCurrent);
        SetCurrentDirectoryA(m_folder.GetPath().c_str());
        m_storage.SetRoot(m_folder.GetPath());
        Storage::CMainStorage::GetInstance()->AddStorage(&m_storage, false);
    }
    ~CPackFolder()
    {
        Storage::CMainStorage::GetInstance()->RemoveStorage(&m_storage);
        SetCurrentDirectoryA(m_szOldCurrent);
    }
    CPackFolder(const CPackFolder&) = delete;
    CPackFolder& operator=(const CPackFolder&) = delete;

    void WritePack(const std::string& strName, const ScenePack::Scene& pack)
    {
        m_folder.Write(strName, pack.SerializePartialAsString());
    }
    CTempFolder& Folder() { return m_folder; }

private:
    CTempFolder m_folder;
    Storage::CDiskStorage m_storage;
    char m_szOldCurrent[MAX_PATH] = {};
};
