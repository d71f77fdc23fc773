// Terminal: one received byte per main-loop pass into a 128-byte line; a line
// feed looks the line up in the command table by prefix.
#include "terminal.h"

#include <string.h>

#include "uart.h"

// Collects a command line from the UART and runs the command it starts with. terminal_Work gathers
// the bytes and ProcessCmd does the lookup and calls the handler. The handlers share state through
// the session flags in Cmd: connect opens help and exit, and exitterm shuts them again.
static void connect(char* cmd);
static void help(char* cmd);
static void exitterm(char* cmd);

// connect and exitterm address help and exit as entries 1 and 2, so reordering the table means
// changing those indexes too.
static TCmd Cmd[CMD_CNT] = {
    {"connect", connect, 1, 0, 0},
    {"help", help, 0, 1, 0},
    {"exit", exitterm, 0, 0, 0},
};
static char CmdBuf[CMD_MAX_LENGTH];
static unsigned int CmdCurPos;

static void connect(char* cmd) {
  (void)cmd;
  Cmd[1].session = 1;
  Cmd[2].session = 1;
  uart_SendStr("hello: >");
}

static void help(char* cmd) {
  (void)cmd;
  uart_SendStr("help function!\r\n");
}

static void exitterm(char* cmd) {
  (void)cmd;
  uart_SendStr("goodbuy!\r\n");
  Cmd[1].session = 0;
  Cmd[2].session = 0;
}

void terminal_Init(void) {
  memset(CmdBuf, 0, sizeof CmdBuf);
  CmdCurPos = 0;
}

static void ProcessCmd(char* cmd) {
  for (unsigned int i = 0; i < CMD_CNT; i++) {
    if (strncmp(cmd, Cmd[i].cmd_str, strlen(Cmd[i].cmd_str)) != 0) continue;
    if (Cmd[i].session) {
      if (Cmd[i].func != nullptr) Cmd[i].func(cmd);
      if (Cmd[i].new_cmd) uart_SendStr("\r\n>");
    } else {
      uart_SendStr("session is not exists!\r\n>");
    }
    return;
  }
  // Reached with no match. An empty line stays silent, since CmdCurPos still holds the line length
  // until terminal_Init clears it.
  if (CmdCurPos != 0) uart_SendStr("unknown cmd!\r\n>");
}

void terminal_Work(void) {
  char b;
  if (!uart_GetByte(&b)) return;
  if (CmdCurPos >= CMD_MAX_LENGTH - 1) {
    terminal_Init();
    return;
  }
  if (b != '\n' && b != '\r') CmdBuf[CmdCurPos++] = b;
  if (b == '\n') {
    CmdBuf[CmdCurPos] = 0;
    ProcessCmd(CmdBuf);
    terminal_Init();
  }
}
