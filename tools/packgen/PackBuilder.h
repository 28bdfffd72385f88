// Builds one scene pack message: embedded JPEG images, materials and their maps, geometry objects
// and dummies, cameras and lights, with the conventions every pack of the product follows (a
// parent name on every node, animTimeStart 0, alphaRef 0, power 0, images at their own size).
#pragma once

#include "Geometry.h"
#include "JpegWriter.h"
#include "Scene.pb.h"

#include <map>
#include <string>
#include <vector>

namespace PackGen {

struct Rgba
{
    float r, g, b, a;
};

// Top nodes name a parent that no node bears, so they hang under the scene's root.
extern const char* const kRootParent;

// Key spacing of every animated node, milliseconds.
constexpr int kKeySpacingMs = 40;

enum class VertexFormat { Tex1 = 0x112, Tex2 = 0x212 };

class PackBuilder
{
public:
    explicit PackBuilder(std::string packName) : m_packName(std::move(packName)) {}

    const std::string& GetPackName() const { return m_packName; }
    ScenePack::Scene& Scene() { return m_scene; }
    const ScenePack::Scene& Scene() const { return m_scene; }

    // Encodes and embeds the image under `name`; false (with the reason in Errors) on failure.
    void AddImage(const std::string& name, const ContentKit::RgbImage& image);

    ScenePack::Material* AddMaterial(const std::string& name, const Rgba& diffuse, bool twoSided);
    // A map naming embedded images; width and height are those of the first image.
    void AddMap(ScenePack::Material* material, const std::string& kind, int addressModes, int channel,
                const std::vector<std::string>& textures);

    // A node without meshes (a dummy), or a geometry object to which meshes are added.
    ScenePack::GeomObject* AddObject(const std::string& name, const std::string& parent, const M4& local);
    void AddMesh(ScenePack::GeomObject* object, const std::string& material, const MeshBuilder& mesh,
                 VertexFormat format = VertexFormat::Tex1);

    // Key frames every kKeySpacingMs from 0; animTimeEnd becomes the last key's time.
    static void SetKeys(ScenePack::ObjectProperties* properties, const std::vector<M4>& keys);

    // Perspective 4:3, near 1.
    ScenePack::Camera* AddCamera(const std::string& name, const std::string& parent, const M4& local,
                                 float fovY, float farPlane);
    ScenePack::Light* AddPointLight(const std::string& name, const std::string& parent, const V3& position,
                                    const Rgba& diffuse, float range);

    void SetAmbient(const Rgba& ambient);

    // Image sizes by name, for the rule checks.
    const std::map<std::string, std::pair<int, int>>& ImageSizes() const { return m_imageSizes; }
    const std::vector<std::string>& Errors() const { return m_errors; }

private:
    static void SetColor(ScenePack::Color* color, const Rgba& value);
    static void SetMatrix(ScenePack::Matrix* matrix, const M4& value);
    static void InitProperties(ScenePack::ObjectProperties* properties, const std::string& name,
                               const std::string& parent, const M4& local);

    std::string m_packName;
    ScenePack::Scene m_scene;
    std::map<std::string, std::pair<int, int>> m_imageSizes;
    std::vector<std::string> m_errors;
};

} // namespace PackGen
