// Pressing Record video as a user who wants the recording does. The recorder first times one
// frame of the scene, and a crowded machine may find even a light scene heavy (it asks whether
// to go on) or too heavy (it refuses): the question is answered Continue and a refusal is
// pressed again, until the recorder answers otherwise. Both functions run in the page.

/** Keeps answering the heavy-recording question with Continue; every other dialog is left alone. */
export function continueHeavyRecordings() {
  const answer = () => {
    for (const box of document.querySelectorAll('.recovery-overlay')) {
      if (box.textContent.startsWith('Heavy recording')) box.querySelector('.recovery-restore')?.click();
    }
  };
  const watch = () => new MutationObserver(answer).observe(document.body, { childList: true });
  if (document.body) watch();
  else document.addEventListener('DOMContentLoaded', watch);
}

/**
 * Clears the status line and presses Record video; resolves to the status line once the
 * recorder has answered with anything but a refusal of the scene's weight (or `deadlineMs` passed).
 */
export async function pressRecord(deadlineMs = 120000) {
  const status = document.getElementById('recstatus');
  const end = Date.now() + deadlineMs;
  for (;;) {
    status.textContent = '';
    document.getElementById('recbtn').click();
    while (!status.textContent && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 20));
      for (const box of document.querySelectorAll('.recovery-overlay')) {
        if (box.textContent.startsWith('Heavy recording')) box.querySelector('.recovery-restore')?.click();
      }
    }
    if (!/too heavy to record/.test(status.textContent) || Date.now() >= end) return status.textContent;
  }
}
