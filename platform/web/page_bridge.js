// The page's side of the web platform (see page_bridge.h): each function
// hands the call to the page's object Module.tarvolPage, which page.js makes
// before the program starts.
mergeInto(LibraryManager.library, {
  tarvol_page_write: function (bytes, size) {
    Module['tarvolPage'].write(HEAPU8.slice(bytes, bytes + size));
  },
  tarvol_page_columns: function () {
    return Module['tarvolPage'].columns();
  },
  tarvol_page_rows: function () {
    return Module['tarvolPage'].rows();
  },
  tarvol_page_take_input: function (bytes, capacity) {
    var taken = Module['tarvolPage'].takeInput(capacity);
    HEAPU8.set(taken, bytes);
    return taken.length;
  },
  tarvol_page_discard_input: function () {
    Module['tarvolPage'].discardInput();
  },
  tarvol_page_audio_rate: function () {
    return Module['tarvolPage'].audioRate();
  },
  tarvol_page_audio_played: function () {
    return Module['tarvolPage'].audioPlayed();
  },
  tarvol_page_audio_send: function (samples, count) {
    var first = samples >> 2;
    Module['tarvolPage'].audioSend(HEAPF32.slice(first, first + count));
  },
  tarvol_page_now: function () {
    return performance.now();
  },
  // As emscripten_sleep, but a typed byte ends it early (the page calls
  // tarvolPage.wake): either timer wakes the program once, through
  // emscripten's own timeout, which also carries the program's exit to the
  // page.
  tarvol_page_wait__deps: ['$safeSetTimeout'],
  tarvol_page_wait: function (milliseconds) {
    Asyncify.handleSleep(function (wakeUp) {
      var page = Module['tarvolPage'];
      var woken = false;
      var once = function () {
        if (woken) return;
        woken = true;
        page.wake = null;
        wakeUp();
      };
      safeSetTimeout(once, milliseconds);
      page.wake = function () { safeSetTimeout(once, 0); };
    });
  },
  tarvol_page_state: function (state, errorCode, message, size) {
    Module['tarvolPage'].state(UTF8ToString(state), errorCode, UTF8ToString(message, size));
  },
  tarvol_page_song: function (song) {
    Module['tarvolPage'].song(song);
  },
  tarvol_page_voice: function (name, capacity) {
    stringToUTF8(Module['tarvolPage'].voice(), name, capacity);
  },
  tarvol_page_edition: function (name, capacity) {
    stringToUTF8(Module['tarvolPage'].edition(), name, capacity);
  },
});
