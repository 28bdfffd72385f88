// Each third-party library links into a 32-bit Windows program and does one real piece of work.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/common.h>
#include <curl/curl.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>
#include <pugixml.hpp>
#include <tinyxml.h>
#include <nlohmann/json.hpp>
#include <boost/algorithm/string.hpp>
#include <lua.hpp>

#include <string>
#include <vector>

TEST(Dependencies, ProtobufIs3_21_12AndRoundTrips)
{
    // The macro packs the version as major * 1000000 + minor * 1000 + patch: 3 * 1000000 + 21 *
    // 1000 + 12. It comes from the headers; the round trip below is what exercises the linked
    // library.
    EXPECT_EQ(GOOGLE_PROTOBUF_VERSION, 3021012);
    google::protobuf::FileDescriptorProto file;
    file.set_name("x.proto");
    file.set_package("pkg");
    std::string strBytes;
    ASSERT_TRUE(file.SerializeToString(&strBytes));
    google::protobuf::FileDescriptorProto back;
    ASSERT_TRUE(back.ParseFromString(strBytes));
    EXPECT_EQ(back.package(), "pkg");
}

TEST(Dependencies, LuaJitRunsAChunk)
{
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    // Needed before the chunk runs, as both string.rep and jit are library tables.
    luaL_openlibs(L);
    // 0 means that the chunk compiled and ran; its one return value is then on top of the stack.
    ASSERT_EQ(luaL_dostring(L, "return string.rep('ab', 3) .. jit.version"), 0);
    // Copied into a std::string because Lua owns the text and frees it at lua_close.
    std::string strResult = lua_tostring(L, -1);
    EXPECT_EQ(strResult.substr(0, 6), "ababab");
    EXPECT_NE(strResult.find("LuaJIT 2.1"), std::string::npos);
    lua_close(L);
}

TEST(Dependencies, OggAndVorbisInitialise)
{
    ogg_sync_state sync;
    EXPECT_EQ(ogg_sync_init(&sync), 0);
    ogg_sync_clear(&sync);
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_info_clear(&info);
    EXPECT_NE(std::string(vorbis_version_string()).find("libVorbis"), std::string::npos);
    // Not an Ogg stream: vorbisfile must refuse it.
    OggVorbis_File vf;
    // With no callbacks vorbisfile has only the seven bytes passed in. The open fails with a
    // negative code, and vf then needs no ov_clear.
    ov_callbacks none = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_LT(ov_open_callbacks(nullptr, &vf, "not ogg", 7, none), 0);
}

TEST(Dependencies, CurlHasSmtpAndNoLdap)
{
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    curl_version_info_data* pInfo = curl_version_info(CURLVERSION_NOW);
    bool bSmtp = false, bLdap = false;
    // The protocol list has no count; a null pointer ends it.
    for (const char* const* p = pInfo->protocols; *p; ++p)
    {
        bSmtp |= std::string(*p) == "smtp";
        bLdap |= std::string(*p) == "ldap";
    }
    EXPECT_TRUE(bSmtp);
    EXPECT_FALSE(bLdap);
    // The crash-report mail needs STARTTLS: a curl built without Schannel is an old cache entry.
    ASSERT_NE(pInfo->ssl_version, nullptr);
    // The assertion above must come first, since building a std::string from a null pointer is
    // undefined.
    EXPECT_NE(std::string(pInfo->ssl_version).find("Schannel"), std::string::npos) << pInfo->ssl_version;
    CURL* pCurl = curl_easy_init();
    EXPECT_NE(pCurl, nullptr);
    curl_easy_cleanup(pCurl);
    curl_global_cleanup();
}

TEST(Dependencies, XmlParsers)
{
    TiXmlDocument doc;
    doc.Parse("<a><b x='1'/></a>");
    // Parse returns no plain success flag, so Error() is asked before the element pointers are
    // followed.
    ASSERT_FALSE(doc.Error());
    EXPECT_STREQ(doc.RootElement()->FirstChildElement("b")->Attribute("x"), "1");

    pugi::xml_document pdoc;
    ASSERT_TRUE(pdoc.load_string("<a><b x='2'/></a>"));
    EXPECT_EQ(pdoc.child("a").child("b").attribute("x").as_int(), 2);
}

TEST(Dependencies, HeaderOnlyLibraries)
{
    auto json = nlohmann::json::parse(R"({"k": [1, 2]})");
    EXPECT_EQ(json["k"][1], 2);
    std::vector<std::string> parts;
    // Compression treats the four separators in a row as one. Without it the result would hold
    // three empty strings between a and b.
    boost::algorithm::split(parts, "a\r\n\r\nb", boost::is_any_of("\n\r"), boost::token_compress_on);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b"}));
}
