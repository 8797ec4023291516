/*
 * Browser side of the page protocol.
 *
 * Every page is one form, #SubmitForm, with the hidden fields __EVENT, __ARGS and __TRACK.
 *  - click on [data-event]            posts that event with data-args (asks data-confirm first)
 *  - change on [data-change-event]    posts that event
 *  - Enter in a one-line input        posts the default button named by the nearest enclosing
 *                                     [data-default-button] (its panel's, else the form's), or nothing
 *  - [data-timer][data-interval]      posts its event once, interval ms after the page is ready
 *  - <script id="__ALERTS">           JSON array of strings, each shown with alert() after load
 *  - <script id="__DOWNLOADS">        JSON array of session addresses of files, each fetched after
 *                                     load as a download (the page stays and is usable at once)
 * While a post runs the page is locked (body.telvora-busy) and further events are ignored; every
 * post is answered with the page again, which ends the lock.
 */
(function () {
  'use strict';

  var BUSY_CLASS = 'telvora-busy';

  var busy = false;
  var nativeSubmit = HTMLFormElement.prototype.submit;

  function theForm() {
    return document.getElementById('SubmitForm');
  }

  function hiddenField(form, name) {
    var field = form.querySelector('input[name="' + name + '"]');
    if (!field) {
      field = document.createElement('input');
      field.type = 'hidden';
      field.name = name;
      form.appendChild(field);
    }
    return field;
  }

  function lock() {
    busy = true;
    if (document.body) document.body.classList.add(BUSY_CLASS);
  }

  function unlock() {
    busy = false;
    if (document.body) document.body.classList.remove(BUSY_CLASS);
  }

  // Posts the form with the given event; false when nothing was posted.
  function post(eventName, args) {
    var form = theForm();
    if (busy || !form || !eventName) return false;
    hiddenField(form, '__EVENT').value = eventName;
    hiddenField(form, '__ARGS').value = args == null ? '' : String(args);
    lock();
    // The prototype's submit() fires no submit event (so the guard below never sees it) and
    // still works when a control is named "submit".
    nativeSubmit.call(form);
    return true;
  }

  function isDisabled(el) {
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') return true;
    var fieldset = el.closest('fieldset[disabled]');
    return fieldset !== null;
  }

  // Runs the event of an element: confirmation first, then the post.
  function activate(el) {
    if (busy || isDisabled(el)) return false;
    var eventName = el.getAttribute('data-event');
    if (!eventName) return false;
    var question = el.getAttribute('data-confirm');
    if (question !== null && question !== '' && !window.confirm(question)) return false;
    return post(eventName, el.getAttribute('data-args') || '');
  }

  function keepsOwnClick(el) {
    // Check boxes and radio buttons must keep their toggle; everything else (links, buttons,
    // images, cells) has its default action replaced by the post.
    if (el.tagName !== 'INPUT') return false;
    var type = (el.type || '').toLowerCase();
    return type === 'checkbox' || type === 'radio';
  }

  document.addEventListener('click', function (e) {
    if (e.button !== undefined && e.button !== 0) return;
    var el = e.target.closest ? e.target.closest('[data-event]') : null;
    if (!el) {
      if (busy && e.target.closest && e.target.closest('a[href], button, input, select')) e.preventDefault();
      return;
    }
    if (!keepsOwnClick(el)) e.preventDefault();
    if (busy) {
      e.stopPropagation();
      return;
    }
    activate(el);
  }, true);

  document.addEventListener('change', function (e) {
    var el = e.target;
    if (!el || !el.getAttribute) return;
    var eventName = el.getAttribute('data-change-event');
    if (!eventName || busy) return;
    post(eventName, el.getAttribute('data-args') || '');
  });

  var ONE_LINE_TYPES = {
    text: 1, password: 1, search: 1, email: 1, number: 1, tel: 1, url: 1,
    date: 1, time: 1, 'datetime-local': 1, month: 1, week: 1
  };

  // The button of the panel the field sits in, else the page's own.
  function defaultButton(field) {
    var holder = field.closest('[data-default-button]') || document.querySelector('[data-default-button]');
    if (!holder) return null;
    var id = holder.getAttribute('data-default-button');
    var button = id ? document.getElementById(id) : null;
    if (!button || isDisabled(button) || button.closest('[hidden]')) return null;
    return button;
  }

  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    var el = e.target;
    if (!el || el.tagName !== 'INPUT') return;
    var type = (el.getAttribute('type') || 'text').toLowerCase();
    if (type === 'checkbox' || type === 'radio') {
      e.preventDefault();           // no implicit submission
      return;
    }
    if (!ONE_LINE_TYPES[type]) return;  // buttons, files: their own behaviour
    e.preventDefault();
    if (busy) return;
    var button = defaultButton(el);
    if (!button) return;
    if (button.hasAttribute('data-event')) {
      activate(button);
    } else {
      post(button.id, '');
    }
  });

  // A native submission (a submit button without data-event, implicit submission) never
  // leaves the page: only the posts above do.
  document.addEventListener('submit', function (e) {
    if (e.target === theForm()) e.preventDefault();
  }, true);

  // A page brought back from the history must not stay locked.
  window.addEventListener('pageshow', function (e) {
    if (e.persisted) unlock();
  });

  // The strings of a JSON list the page carries in <script id="...">.
  function readList(id) {
    var holder = document.getElementById(id);
    if (!holder) return [];
    var texts;
    try {
      texts = JSON.parse(holder.textContent || '[]');
    } catch (err) {
      return [];
    }
    if (!Array.isArray(texts)) return [];
    return texts.filter(function (t) { return typeof t === 'string'; });
  }

  // A link with the download attribute saves the answer as a file and leaves the page alone; only
  // addresses of this session's own downloads are followed.
  function fetchDownloads() {
    var form = theForm();
    var action = form ? new URL(form.getAttribute('action') || '', document.baseURI) : null;
    readList('__DOWNLOADS').forEach(function (address) {
      var url = new URL(address, document.baseURI);
      if (!action || url.origin !== action.origin ||
          url.pathname.indexOf(action.pathname + 'download/') !== 0) return;
      var link = document.createElement('a');
      link.href = url.href;
      link.setAttribute('download', '');
      link.hidden = true;
      document.body.appendChild(link);
      link.click();
      link.remove();
    });
  }

  function startTimers() {
    var timers = document.querySelectorAll('[data-timer]');
    Array.prototype.forEach.call(timers, function (el) {
      var eventName = el.getAttribute('data-timer');
      var interval = parseInt(el.getAttribute('data-interval'), 10);
      if (!eventName) return;
      if (!(interval >= 0)) interval = 0;
      var fire = function () {
        if (!el.isConnected) return;
        // Another post is running: try again shortly (the page is usually replaced by then).
        if (!post(eventName, el.getAttribute('data-args') || '')) {
          if (busy) window.setTimeout(fire, 250);
        }
      };
      window.setTimeout(fire, interval);
    });
  }

  function ready() {
    // Let the page paint before the alert boxes block it; the timers count from after them.
    window.setTimeout(function () {
      fetchDownloads();
      readList('__ALERTS').forEach(function (text) { window.alert(text); });
      startTimers();
    }, 0);
  }

  if (document.readyState === 'complete') {
    ready();
  } else {
    window.addEventListener('load', ready);
  }

  window.Telvora = { post: post, unlock: unlock, isBusy: function () { return busy; } };
})();
