<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>QTZD</name>
    <message>
        <source>APP_STRINGS_MWBT_CONFIGURATION</source>
        <translation>Configuração</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Entrar</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGOUT</source>
        <translation>Sair da conta</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_QUIT</source>
        <translation>Sair</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MM_CONTACTS</source>
        <translation>Contatos</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_START_MY_MEETING</source>
        <translation>Iniciar minha reunião</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_CHECK_UPDATES</source>
        <translation>Verificar atualizações</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_TIM_MANAGE_ACCOUNT</source>
        <translation>Gerenciar conta</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_YES</source>
        <translation>Sim</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_NO</source>
        <translation>Não</translation>
    </message>
    <message>
        <source>APP_STRINGS_CDB_OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>APP_STRINGS_UNSIGNED_PLUGIN</source>
        <translation>Foi encontrado um módulo não autorizado. Deseja continuar?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_COMPLETE</source>
        <translation>O relatório de diagnóstico (%1) foi gerado e colocado na sua área de trabalho</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_ERROR</source>
        <translation>Não foi possível gerar o relatório de diagnóstico (erro %1)</translation>
    </message>
</context>
</TS>
