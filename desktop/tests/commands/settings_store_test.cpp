// The shell's key-value store (the pages' settings in .settings.dat): a
// damaged file never stops the program, and a store path is checked.
#include <fstream>

#include "shell/store.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

class SettingsStoreTest : public CommandTest {
 protected:
  fs::path settings() const { return app_data() / ".settings.dat"; }
};

TEST_F(SettingsStoreTest, ADeeplyNestedFileIsMalformedAndTheStoreStartsEmpty) {
  // About 100,000 levels: copying such a value once overflowed the stack at
  // every start of the program.
  std::string objects = "1";
  for (int i = 0; i < 100000; ++i) objects = "{\"a\":" + objects;
  objects += std::string(100000, '}');
  for (const std::string& deep : {objects, R"({"language":"en-US","x":)" + objects + "}"}) {
    std::ofstream(settings(), std::ios::trunc) << deep;
    shell::KeyValueStore store(settings());
    EXPECT_FALSE(store.load());
    shell::StoreRegistry stores(app_data());
    auto value = stores.get(settings().string(), "language");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, json(nullptr));
  }
}

TEST_F(SettingsStoreTest, AStorePathWithANulIsRefused) {
  std::ofstream(settings()) << R"({"language":"en-US"})";
  shell::StoreRegistry stores(app_data());
  std::string path = settings().string() + std::string("\0.other", 7);
  EXPECT_EQ(stores.get(path, "language").error(), "store path must not contain a NUL character");
  EXPECT_EQ(stores.set(path, "language", "fr").error(), "store path must not contain a NUL character");
  EXPECT_FALSE(stores.save(path));
  EXPECT_EQ(read_text(settings()), R"({"language":"en-US"})");
}

}  // namespace
}  // namespace velmorant::testing
