// A base connection with no server behind it: connected or not, and free to be freed by a handler.
#pragma once

#include "data/dataset/connection.h"

namespace data::test {

class PlainConnection : public TCustomConnection {
protected:
    void DoConnect() override { m_connected = true; }
    void DoDisconnect() override { m_connected = false; }
    bool GetConnected() const override { return m_connected; }

private:
    bool m_connected = false;
};

} // namespace data::test
