// The worker pool. It is started and stopped but given no work; the alert
// routine asks it whether an alert comes from a worker.
#pragma once

void THREAD_init();
void THREAD_shutdown();
// 1 while the pool runs, else 0.
int THREAD_is_inited();
// 1 on the thread that started the pool while it runs, else 0.
int THREAD_is_main_thread();
