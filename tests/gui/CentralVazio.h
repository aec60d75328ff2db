#pragma once
// Data modules whose central connection reaches an empty database of the test cluster:
// enough for a run to take the central lock that every run holds.
#include <string>

#include "motor/DataModules.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"

namespace guitest {

class CentralVazio {
public:
    CentralVazio() : banco_(pgtest::createDatabase("gui")) {
        pdv::CriaDataModules();
        pgtest::pointAt(pdv::DM1().ZConnection1, banco_);
    }
    ~CentralVazio() {
        pdv::LiberaDataModules();
        pgtest::dropDatabase(banco_);
    }
    CentralVazio(const CentralVazio&) = delete;
    CentralVazio& operator=(const CentralVazio&) = delete;

private:
    std::string banco_;
};

}  // namespace guitest
