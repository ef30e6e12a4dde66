#include "Transport/KemTransportPlugIn.h"

KemTransportPlugIn* KemTransportPlugInConstruct(
    KemTransportPlugIn* table, KemTransportCreateSocketFunc createSocket,
    KemTransportCreateSocketPairFunc createSocketPair, KemTransportDestroySocketFunc destroySocket,
    KemTransportConstructDefaultAddressFunc constructDefaultAddress,
    KemTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress,
    KemTransportConstructAddressFromStringFunc constructAddressFromString,
    KemTransportCopyAddressPlugInDataFunc copyAddressPlugInData,
    KemTransportDestructAddressPlugInDataFunc destructAddressPlugInData,
    KemTransportGetAddressAsStrFunc getAddressAsStr, const char* name, bool reliable, bool connectionless,
    bool messageOriented)
{
    table->createSocket = createSocket;
    table->createSocketPair = createSocketPair;
    table->destroySocket = destroySocket;
    table->constructDefaultAddress = constructDefaultAddress;
    table->constructFromSocketAddress = constructAddressFromSocketAddress;
    table->constructFromString = constructAddressFromString;
    table->copyPlugInData = copyAddressPlugInData;
    table->destructPlugInData = destructAddressPlugInData;
    table->getAddressAsStr = getAddressAsStr;
    table->name = name;
    table->reliable = reliable ? 1 : 0;
    table->connectionless = connectionless ? 1 : 0;
    table->messageOriented = messageOriented ? 1 : 0;
    return table;
}

KemTransportSocketPlugIn* KemTransportSocketPlugInConstruct(
    KemTransportSocketPlugIn* table, KemTransportSocketStartFunc start, KemTransportSocketStopFunc stop,
    KemTransportSocketCreateConnectionFunc createConnection,
    KemTransportSocketDestroyConnectionFunc destroyConnection, KemTransportSocketGetLocalAddressFunc getLocalAddress,
    KemTransportSocketGetSizeFunc getSendBufferSize, KemTransportSocketSetSizeFunc setSendBufferSize,
    KemTransportSocketGetSizeFunc getReceiveBufferSize, KemTransportSocketSetSizeFunc setReceiveBufferSize,
    KemTransportSocketGetPrecedenceFunc getPrecedence, KemTransportSocketSetPrecedenceFunc setPrecedence,
    KemTransportSocketAddressIsCompatibleFunc addressIsCompatible)
{
    table->start = start;
    table->stop = stop;
    table->createConnection = createConnection;
    table->destroyConnection = destroyConnection;
    table->getLocalAddress = getLocalAddress;
    table->getSendBufferSize = getSendBufferSize;
    table->setSendBufferSize = setSendBufferSize;
    table->getReceiveBufferSize = getReceiveBufferSize;
    table->setReceiveBufferSize = setReceiveBufferSize;
    table->getPrecedence = getPrecedence;
    table->setPrecedence = setPrecedence;
    table->addressIsCompatible = addressIsCompatible;
    return table;
}

KemTransportConnectionPlugIn* KemTransportConnectionPlugInConstruct(
    KemTransportConnectionPlugIn* table, KemTransportConnectionGetStatusFunc getStatus,
    KemTransportConnectionShutDownFunc shutDown, KemTransportConnectionSendFunc send,
    KemTransportConnectionSendMsgFunc sendMsg, KemTransportConnectionGetAddressFunc getLocalAddress,
    KemTransportConnectionGetAddressFunc getRemoteAddress,
    KemTransportConnectionGetRemoteAddressAsStrFunc getRemoteAddressAsStr,
    KemTransportConnectionGetSizeFunc getSendBufferSize, KemTransportConnectionSetSizeFunc setSendBufferSize,
    KemTransportConnectionGetSizeFunc getReceiveBufferSize, KemTransportConnectionSetSizeFunc setReceiveBufferSize,
    KemTransportConnectionGetPrecedenceFunc getPrecedence, KemTransportConnectionSetPrecedenceFunc setPrecedence,
    KemTransportConnectionGetFlagOptionFunc getFlagOption, KemTransportConnectionSetFlagOptionFunc setFlagOption)
{
    table->getStatus = getStatus;
    table->shutDown = shutDown;
    table->send = send;
    table->sendMsg = sendMsg;
    table->getLocalAddress = getLocalAddress;
    table->getRemoteAddress = getRemoteAddress;
    table->getRemoteAddressAsStr = getRemoteAddressAsStr;
    table->getSendBufferSize = getSendBufferSize;
    table->setSendBufferSize = setSendBufferSize;
    table->getReceiveBufferSize = getReceiveBufferSize;
    table->setReceiveBufferSize = setReceiveBufferSize;
    table->getPrecedence = getPrecedence;
    table->setPrecedence = setPrecedence;
    table->getFlagOption = getFlagOption;
    table->setFlagOption = setFlagOption;
    return table;
}

KemTransportReceiverPlugIn* KemTransportReceiverPlugInConstruct(
    KemTransportReceiverPlugIn* table, KemTransportReceiverNewConnectionFunc newConnection,
    KemTransportReceiverConnectCompleteFunc connectComplete, KemTransportReceiverConnectionClosedFunc connectionClosed,
    KemTransportReceiverProcessDataFunc processData, KemTransportReceiverProcessPacketFunc processPacket)
{
    table->newConnection = newConnection;
    table->connectComplete = connectComplete;
    table->connectionClosed = connectionClosed;
    table->processData = processData;
    table->processPacket = processPacket;
    return table;
}

// ---- Transport ----

KemTransportSocket* KemTransportCreateSocket(KemTransport* transport, const KemTransportAddress* local)
{
    return transport->plugIn->createSocket(transport, local);
}

bool KemTransportCreateSocketPair(KemTransport* transport, const KemTransportAddress* first,
                                  const KemTransportAddress* second, KemTransportSocket** firstOut,
                                  KemTransportSocket** secondOut)
{
    if (!transport->plugIn->createSocketPair)
        return false;
    return transport->plugIn->createSocketPair(transport, first, second, firstOut, secondOut);
}

void KemTransportDestroySocket(KemTransport* transport, KemTransportSocket* socket)
{
    transport->plugIn->destroySocket(transport, socket);
}

const char* KemTransportGetName(const KemTransport* transport) { return transport->plugIn->name; }
bool KemTransportIsReliable(const KemTransport* transport) { return transport->plugIn->reliable != 0; }
bool KemTransportIsConnectionless(const KemTransport* transport) { return transport->plugIn->connectionless != 0; }
bool KemTransportIsMessageOriented(const KemTransport* transport) { return transport->plugIn->messageOriented != 0; }

// ---- Socket ----

bool KemTransportSocketStart(KemTransportSocket* socket, KemTransportReceiver* receiver)
{
    return socket->plugIn->start(socket, receiver);
}

void KemTransportSocketStop(KemTransportSocket* socket) { socket->plugIn->stop(socket); }

KemTransportConnection* KemTransportSocketCreateConnection(KemTransportSocket* socket,
                                                           const KemTransportAddress* remote, void* userData,
                                                           uint32_t* statusOut)
{
    uint32_t status = KemTransportConnectionClosed;
    KemTransportConnection* c = socket->plugIn->createConnection(socket, remote, userData, &status);
    if (!c)
        status = KemTransportConnectionClosed;
    if (statusOut)
        *statusOut = status;
    return c;
}

void KemTransportSocketDestroyConnection(KemTransportSocket* socket, KemTransportConnection* connection)
{
    socket->plugIn->destroyConnection(socket, connection);
}

bool KemTransportSocketGetLocalAddress(KemTransportSocket* socket, KemTransportAddress* addressOut)
{
    return socket->plugIn->getLocalAddress && socket->plugIn->getLocalAddress(socket, addressOut);
}

bool KemTransportSocketGetSendBufferSize(KemTransportSocket* socket, uint32_t* sizeOut)
{
    return socket->plugIn->getSendBufferSize && socket->plugIn->getSendBufferSize(socket, sizeOut);
}

bool KemTransportSocketSetSendBufferSize(KemTransportSocket* socket, uint32_t size)
{
    return socket->plugIn->setSendBufferSize && socket->plugIn->setSendBufferSize(socket, size);
}

bool KemTransportSocketGetReceiveBufferSize(KemTransportSocket* socket, uint32_t* sizeOut)
{
    return socket->plugIn->getReceiveBufferSize && socket->plugIn->getReceiveBufferSize(socket, sizeOut);
}

bool KemTransportSocketSetReceiveBufferSize(KemTransportSocket* socket, uint32_t size)
{
    return socket->plugIn->setReceiveBufferSize && socket->plugIn->setReceiveBufferSize(socket, size);
}

bool KemTransportSocketGetPrecedence(KemTransportSocket* socket, int32_t* valueOut)
{
    return socket->plugIn->getPrecedence && socket->plugIn->getPrecedence(socket, valueOut);
}

bool KemTransportSocketSetPrecedence(KemTransportSocket* socket, int32_t value)
{
    return socket->plugIn->setPrecedence && socket->plugIn->setPrecedence(socket, value);
}

bool KemTransportSocketAddressIsCompatible(KemTransportSocket* socket, const KemTransportAddress* address)
{
    return !socket->plugIn->addressIsCompatible || socket->plugIn->addressIsCompatible(socket, address);
}

// ---- Connection ----

uint32_t KemTransportConnectionGetStatus(KemTransportConnection* connection)
{
    if (!connection->plugIn->getStatus)
        return KemTransportConnectionConnected;
    return connection->plugIn->getStatus(connection);
}

void KemTransportConnectionShutDown(KemTransportConnection* connection)
{
    if (connection->plugIn->shutDown)
        connection->plugIn->shutDown(connection);
}

bool KemTransportConnectionSend(KemTransportConnection* connection, const void* data, uint32_t length)
{
    return connection->plugIn->send && connection->plugIn->send(connection, data, length);
}

bool KemTransportConnectionSendMsg(KemTransportConnection* connection, const KemTransportBuffer* buffers,
                                   uint32_t count)
{
    return connection->plugIn->sendMsg && connection->plugIn->sendMsg(connection, buffers, count);
}

bool KemTransportConnectionGetLocalAddress(KemTransportConnection* connection, KemTransportAddress* addressOut)
{
    return connection->plugIn->getLocalAddress && connection->plugIn->getLocalAddress(connection, addressOut);
}

bool KemTransportConnectionGetRemoteAddress(KemTransportConnection* connection, KemTransportAddress* addressOut)
{
    return connection->plugIn->getRemoteAddress && connection->plugIn->getRemoteAddress(connection, addressOut);
}

uint32_t KemTransportConnectionGetRemoteAddressAsStr(KemTransportConnection* connection, char* buffer,
                                                     uint32_t size)
{
    if (!connection->plugIn->getRemoteAddressAsStr)
    {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    return connection->plugIn->getRemoteAddressAsStr(connection, buffer, size);
}

bool KemTransportConnectionGetSendBufferSize(KemTransportConnection* connection, uint32_t* sizeOut)
{
    return connection->plugIn->getSendBufferSize && connection->plugIn->getSendBufferSize(connection, sizeOut);
}

bool KemTransportConnectionSetSendBufferSize(KemTransportConnection* connection, uint32_t size)
{
    return connection->plugIn->setSendBufferSize && connection->plugIn->setSendBufferSize(connection, size);
}

bool KemTransportConnectionGetReceiveBufferSize(KemTransportConnection* connection, uint32_t* sizeOut)
{
    return connection->plugIn->getReceiveBufferSize &&
           connection->plugIn->getReceiveBufferSize(connection, sizeOut);
}

bool KemTransportConnectionSetReceiveBufferSize(KemTransportConnection* connection, uint32_t size)
{
    return connection->plugIn->setReceiveBufferSize && connection->plugIn->setReceiveBufferSize(connection, size);
}

bool KemTransportConnectionGetPrecedence(KemTransportConnection* connection, int32_t* valueOut)
{
    return connection->plugIn->getPrecedence && connection->plugIn->getPrecedence(connection, valueOut);
}

bool KemTransportConnectionSetPrecedence(KemTransportConnection* connection, int32_t value)
{
    return connection->plugIn->setPrecedence && connection->plugIn->setPrecedence(connection, value);
}

bool KemTransportConnectionGetFlagOption(KemTransportConnection* connection, bool* valueOut)
{
    return connection->plugIn->getFlagOption && connection->plugIn->getFlagOption(connection, valueOut);
}

bool KemTransportConnectionSetFlagOption(KemTransportConnection* connection, bool value)
{
    return !connection->plugIn->setFlagOption || connection->plugIn->setFlagOption(connection, value);
}

// ---- Receiver ----

void* KemTransportReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                        KemTransportConnection* connection, KemTransport* transport)
{
    return receiver->plugIn->newConnection(receiver, socket, connection, transport);
}

void KemTransportReceiverConnectComplete(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                         void* userData, bool success)
{
    receiver->plugIn->connectComplete(receiver, connection, userData, success);
}

void KemTransportReceiverConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                          void* userData)
{
    receiver->plugIn->connectionClosed(receiver, connection, userData);
}

void KemTransportReceiverProcessData(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                     void* userData, const uint8_t* data, uint32_t length, uintptr_t word1,
                                     uintptr_t word2)
{
    receiver->plugIn->processData(receiver, connection, userData, data, length, word1, word2);
}

void KemTransportReceiverProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                       const uint8_t* data, uint32_t length, KemTransport* transport,
                                       const KemTransportAddress* source,
                                       const KemSocketListenerPacketInfo* packetInfo)
{
    receiver->plugIn->processPacket(receiver, socket, data, length, transport, source, packetInfo);
}

void KemTransportSocketStopAndDestroy(KemTransportSocketHolder* holder)
{
    if (!holder->socket)
        return;
    KemTransportSocketStop(holder->socket);
    KemTransportDestroySocket(holder->transport, holder->socket);
    holder->socket = nullptr;
}
