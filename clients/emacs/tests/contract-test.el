;;; contract-test.el --- The client's constants are the client contract's  -*- lexical-binding: t; -*-

;;; Commentary:

;; conformance/contract.json states the protocol, the commands, the integer range, the
;; nesting limit and the error kinds once for every client; here the Emacs client's own
;; constants and conditions are held to it, and the nesting limit to the real engine.

;;; Code:

(require 'ert)
(require 'trelvane)

(ert-deftest trelvane-protocol-and-commands-are-the-contract-s ()
  (should (eql trelvane-protocol (gethash "protocol" trelvane-test-contract)))
  (should (equal (gethash "commands" trelvane-test-contract) trelvane-test-engine-commands))
  ;; Every command has its function.
  (should (cl-every (lambda (command) (fboundp (intern (concat "trelvane-" command))))
                    (gethash "commands" trelvane-test-contract))))

(ert-deftest trelvane-the-integer-range-is-the-contract-s ()
  (let* ((range (gethash "integers" trelvane-test-contract))
         (min (string-to-number (gethash "min" range)))
         (max (string-to-number (gethash "max" range))))
    (should (equal (list trelvane--min-integer trelvane--max-integer) (list min max)))
    (should (equal (trelvane-encode (vector min max))
                   (format "[%s,%s]" (gethash "min" range) (gethash "max" range))))
    (dolist (outside (list (1- min) (1+ max)))
      (should-error (trelvane-encode outside) :type 'trelvane-encode-error))))

(ert-deftest trelvane-the-nesting-limit-is-the-contract-s-and-the-engine-s ()
  (let* ((limit (gethash "args" (gethash "nesting" trelvane-test-contract)))
         (prefix "{\"id\":1,\"cmd\":\"ping\",\"args\":"))
    (should (eql trelvane-max-args-depth limit))
    (should (trelvane-encode (trelvane-test-nest limit)))
    (should-error (trelvane-encode (trelvane-test-nest (1+ limit))) :type 'trelvane-encode-error)
    ;; The engine takes args nested to the limit and refuses one level more, at its
    ;; innermost opening bracket.
    (dolist (case `((,limit "{\"id\":1,\"ok\":true,\"result\":{\"echo\":null}}\n")
                    (,(1+ limit) ,(format "recursion limit exceeded at line 1 column %d"
                                          (+ (length prefix) limit 1)))))
      (let ((raw (trelvane-raw-start trelvane-test-engine))
            (depth (car case)))
        (trelvane-raw-write raw (concat prefix (make-string depth ?\[) (make-string depth ?\]) "}\n"))
        (trelvane-raw-end-input raw)
        (let ((out (plist-get (trelvane-raw-wait raw 10) :stdout)))
          (should (string-match-p (regexp-quote (cadr case)) out))
          (should (= (cl-count ?\n out) 1)))))))

(ert-deftest trelvane-the-error-conditions-are-the-contract-s-kinds ()
  (let ((named (mapcar (lambda (kind) (intern (gethash "emacs" kind)))
                       (gethash "error_kinds" trelvane-test-contract)))
        (defined nil))
    (mapatoms (lambda (symbol)
                (when (and (not (eq symbol 'trelvane-error))
                           (memq 'trelvane-error (get symbol 'error-conditions)))
                  (push symbol defined))))
    (should (equal (sort (copy-sequence named) #'string<) (sort defined #'string<)))))

;;; contract-test.el ends here
