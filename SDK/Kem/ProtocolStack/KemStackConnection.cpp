// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "ProtocolStack/KemStackConnection.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemProtocolStackInternal.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"

namespace
{
bool BuildReaderAndFramer(KemStackConnection* c, KemProtocolStack* stack)
{
    KemAllocator* a = KemProtocolStackGetAllocator(stack);
    if (!KemXsdParserConstruct(&c->reader, KemPacketGetSchemaRoot(), a))
        return false;
    if (!KemPacketStreamFramerConstruct(&c->framer, false, a))
    {
        KemXsdParserDestruct(&c->reader);
        return false;
    }
    KemXsdParserSetDocumentHandler(&c->reader, &KemStackConnectionOnPacket, c);
    c->parseError = false;
    c->newConnectionLink = nullptr;
    c->createdAt = 0;
    c->stack = stack;
    KemProtocolLogMaskStreamReset(&c->receivedLog);
    return true;
}

void DestroyReaderAndFramer(KemStackConnection* c)
{
    KemPacketStreamFramerDestruct(&c->framer);
    KemXsdParserDestruct(&c->reader);
}

bool SendPieces(void*, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
{
    return KemTransportConnectionSendMsg(static_cast<KemStackConnection*>(sendContext)->connection, buffers, count);
}

void DeliverPiece(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t,
                  void* deliverContext)
{
    KemStackConnectionParseFramed(data, static_cast<KemStackConnection*>(deliverContext), length, complete);
}

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
};
int g_counter = 0;
} // namespace

KemStackConnection* KemStackConnectionConstructOutbound(KemStackConnection* connection, KemProtocolStack* stack,
                                                        KemTransport* transport, KemTransportSocket* socket,
                                                        KemRemoteEntity* remote,
                                                        const KemTransportAddress* remoteAddress,
                                                        uint32_t* statusOut)
{
    uint32_t status = KemTransportConnectionClosed;
    if (statusOut)
        *statusOut = status;
    if (!BuildReaderAndFramer(connection, stack))
        return nullptr;
    connection->state = KemStackConnectionStateBound;
    connection->remote = remote;
    connection->transport = transport;
    connection->socket = socket;
    connection->connection = KemTransportSocketCreateConnection(socket, remoteAddress, connection, &status);
    if (!connection->connection)
    {
        KEM_LOG_ERROR(KemProtocolStackGetLogCategory(), "Could not create connection to %s",
                      KemStringGetCStr(&remote->remoteUri));
        DestroyReaderAndFramer(connection);
        return nullptr;
    }
    if (statusOut)
        *statusOut = status;
    return connection;
}

KemStackConnection* KemStackConnectionConstructInbound(KemStackConnection* connection, KemProtocolStack* stack,
                                                       KemTransport* transport, KemTransportSocket* socket,
                                                       KemTransportConnection* transportConnection)
{
    if (!BuildReaderAndFramer(connection, stack))
        return nullptr;
    connection->state = KemStackConnectionStateNew;
    connection->remote = nullptr;
    connection->transport = transport;
    connection->socket = socket;
    connection->connection = transportConnection;
    connection->createdAt = KemProtocolStackGetCurrentTime(stack);
    return connection;
}

void KemStackConnectionDestruct(KemStackConnection* connection)
{
    if (connection->connection)
        KemTransportSocketDestroyConnection(connection->socket, connection->connection);
    connection->connection = nullptr;
    DestroyReaderAndFramer(connection);
}

bool KemStackConnectionSend(KemStackConnection* connection, const char* text, uint32_t length)
{
    if (!connection->connection)
        return false;
    if (KemTransportIsMessageOriented(connection->transport))
    {
        if (length > KEM_STACK_CONNECTION_MAX_DATAGRAM)
        {
            KEM_LOG_ERROR(KemProtocolStackGetLogCategory(),
                          "Packet of %u bytes does not fit one datagram (at most %u). Not sent.", length,
                          KEM_STACK_CONNECTION_MAX_DATAGRAM);
            return false;
        }
        return KemTransportConnectionSend(connection->connection, text, length);
    }
    return KemStreamFramerSendBuffer(KemPacketStreamFramerGetBase(&connection->framer), text, length, true,
                                     &SendPieces, connection);
}

bool KemStackConnectionProcessData(KemStackConnection* connection, const uint8_t* data, uint32_t length, bool last,
                                   uintptr_t extra)
{
    if (KemTransportIsMessageOriented(connection->transport))
    {
        KemStackConnectionParseFramed(data, connection, length, last);
        return true;
    }
    return KemStreamFramerDataReceived(KemPacketStreamFramerGetBase(&connection->framer), data, length, extra,
                                       &DeliverPiece, connection);
}

void KemStackConnectionParseFramed(const uint8_t* data, KemStackConnection* connection, uint32_t length, bool last)
{
    const int category = KemProtocolStackGetLogCategory();
    if (KemLogMayWant(KemLogLevelReceived, category))
    {
        KEM_LOG_RECEIVED(category, "Received data (Packet %s)", last ? "complete" : "incomplete");
        KemProtocolLogMaskedPiece(&connection->receivedLog, KemLogLevelReceived, category, __FILE__, __LINE__,
                                  __func__, reinterpret_cast<const char*>(data), length, last);
    }
    if (!connection->parseError)
    {
        if (!KemXsdParserParseBytes(&connection->reader, reinterpret_cast<const char*>(data), length, last))
        {
            connection->parseError = true;
            KEM_LOG_ERROR(category, "Syntax Error: Line %u, Column %u. %s", connection->reader.tokenizer.line,
                          connection->reader.tokenizer.column,
                          KemStringGetCStr(&connection->reader.tokenizer.errorText));
        }
    }
    if (last)
    {
        connection->parseError = false;
        KemProtocolLogMaskStreamReset(&connection->receivedLog);
    }
}

bool KemStackConnectionOnPacket(KemXsdParser*, void* packet, void* userData)
{
    KemStackConnection* connection = static_cast<KemStackConnection*>(userData);
    KemPacket* p = static_cast<KemPacket*>(packet);
    KemRemoteEntity* remote =
        KemProtocolStackGetRemoteForConnection(connection->stack, KemPacketGetSrcUriCStr(p), connection);
    if (remote)
    {
        KemRemoteEntityProcessPacket(remote, p);
        KemProtocolStackRemoveRemoteReference(connection->stack, remote);
    }
    return true;
}

bool KemStackConnectionInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemStackConnectionUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}
