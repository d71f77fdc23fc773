// Command terminal on the UART: "connect" opens a session, "help" answers
// inside it, "exit" closes it. No echo, no line editing.
#pragma once

typedef void (*TCmdFunc)(char* cmd);

struct TCmd {
  const char* cmd_str;
  TCmdFunc func;
  char session;
  char new_cmd;
  unsigned int reserv;
};

#define CMD_CNT 3
#define CMD_MAX_LENGTH 128

void terminal_Init(void);
void terminal_Work(void);
