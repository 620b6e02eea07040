// A catalog file in a temporary folder.
#pragma once

#include "norva-sqlite/tests/db_file.hpp"

namespace norva::catalog::testing {

class CatalogFileTest : public norva::testing::DbFileTest {
 protected:
  CatalogFileTest() : DbFileTest("catalog.norvadb") {}
};

}  // namespace norva::catalog::testing
