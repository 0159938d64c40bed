// Each test gets a registry file of its own in a fresh temporary folder (tests run in parallel).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TRegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarvex-com-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
        FRegistry = FDir + "/registry.ini";
        setenv("TARVEX_COM_REGISTRY", FRegistry.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVEX_COM_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    std::string FDir;
    std::string FRegistry;
};
