/*
 * Sets up the user base inside the database: its tables, the functions that are the way into them,
 * and the rights of the roles. A sign-in takes two transactions: the first counts the attempt and
 * stores the password check's result under a one-time ticket, the second trades the ticket for a
 * session once the first has committed. Session tokens, tickets and reset codes are looked up by
 * their SHA-256 hash. Limits and mail texts come from qv.meta, and qv.session_state() turns a
 * transaction's token into the user, customer and rights that access rules ask for.
 */
#include "qv/cloud/postgres/pg_auth_schema.h"

#include "qv/cloud/postgres/pg_connection.h"

namespace qv::cloud::postgres {

namespace {

// Tables and settings are made once; a later provisioning keeps their rows.
const char *const kTables = R"sql(
CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA qv;
CREATE TABLE IF NOT EXISTS qv.auth_users (
  uid text COLLATE "C" PRIMARY KEY,
  email text NOT NULL,
  display_name text NOT NULL DEFAULT '',
  password_hash text NOT NULL,
  created_ms bigint NOT NULL,
  disabled_ms bigint NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS auth_users_email ON qv.auth_users (lower(email));
CREATE TABLE IF NOT EXISTS qv.auth_sessions (
  token_hash text COLLATE "C" PRIMARY KEY,
  uid text COLLATE "C" NOT NULL REFERENCES qv.auth_users (uid) ON DELETE CASCADE,
  app text NOT NULL,
  created_ms bigint NOT NULL,
  last_used_ms bigint NOT NULL);
CREATE INDEX IF NOT EXISTS auth_sessions_uid ON qv.auth_sessions (uid);
CREATE TABLE IF NOT EXISTS qv.auth_attempts (
  email text NOT NULL,
  at_ms bigint NOT NULL);
CREATE INDEX IF NOT EXISTS auth_attempts_email ON qv.auth_attempts (lower(email), at_ms);
ALTER TABLE qv.auth_attempts ADD COLUMN IF NOT EXISTS client text NOT NULL DEFAULT '';
ALTER TABLE qv.auth_attempts ADD COLUMN IF NOT EXISTS email_counts boolean NOT NULL DEFAULT true;
ALTER TABLE qv.auth_attempts ADD COLUMN IF NOT EXISTS ticket_hash text COLLATE "C";
ALTER TABLE qv.auth_attempts ADD COLUMN IF NOT EXISTS uid text COLLATE "C";
ALTER TABLE qv.auth_attempts ADD COLUMN IF NOT EXISTS matched boolean NOT NULL DEFAULT false;
ALTER TABLE qv.auth_attempts ADD COLUMN IF NOT EXISTS xact xid8;
CREATE INDEX IF NOT EXISTS auth_attempts_client ON qv.auth_attempts (client, at_ms);
CREATE UNIQUE INDEX IF NOT EXISTS auth_attempts_ticket ON qv.auth_attempts (ticket_hash);
CREATE TABLE IF NOT EXISTS qv.auth_action_codes (
  code_hash text COLLATE "C" PRIMARY KEY,
  uid text COLLATE "C" NOT NULL REFERENCES qv.auth_users (uid) ON DELETE CASCADE,
  kind text NOT NULL,
  expires_ms bigint NOT NULL);
CREATE TABLE IF NOT EXISTS qv.mail (
  id bigserial PRIMARY KEY,
  kind text NOT NULL,
  sender text NOT NULL,
  recipient text NOT NULL,
  subject text NOT NULL,
  body text NOT NULL,
  link text NOT NULL,
  created_ms bigint NOT NULL);
ALTER TABLE qv.auth_users ENABLE ROW LEVEL SECURITY;
ALTER TABLE qv.auth_sessions ENABLE ROW LEVEL SECURITY;
ALTER TABLE qv.auth_attempts ENABLE ROW LEVEL SECURITY;
ALTER TABLE qv.auth_action_codes ENABLE ROW LEVEL SECURITY;
ALTER TABLE qv.mail ENABLE ROW LEVEL SECURITY;
-- The key that signs a transaction's session facts (qv.session_state): the owner's alone.
CREATE TABLE IF NOT EXISTS qv.session_key (key bytea NOT NULL);
INSERT INTO qv.session_key SELECT qv.gen_random_bytes(32) WHERE NOT EXISTS (SELECT 1 FROM qv.session_key);
ALTER TABLE qv.session_key ENABLE ROW LEVEL SECURITY;
REVOKE ALL ON qv.auth_users, qv.auth_sessions, qv.auth_attempts, qv.auth_action_codes, qv.mail, qv.session_key FROM PUBLIC;
REVOKE ALL ON SEQUENCE qv.mail_id_seq FROM PUBLIC;
INSERT INTO qv.meta (key, value) VALUES
  ('auth.failed_sign_in_limit', '10'),
  ('auth.failed_sign_in_window_ms', '900000'),
  ('auth.session_lifetime_ms', '2592000000'),
  ('auth.mail_domain', 'localhost'),
  ('auth.mail_api_key', ''),
  ('auth.mail_project_name', 'Quorvane Valdomar')
ON CONFLICT (key) DO NOTHING;
)sql";

// Every function runs as the schema's owner with a search path no caller can change. Times are
// milliseconds since the epoch, from the server's clock at the transaction's start. An outcome
// that must keep what the function wrote (the counted attempt) is returned, not raised: a raise
// would roll the count back.
const char *const kFunctions = R"sql(
CREATE OR REPLACE FUNCTION qv.auth_now_ms() RETURNS bigint
LANGUAGE sql STABLE SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT floor(extract(epoch FROM now()) * 1000)::bigint
$$;

CREATE OR REPLACE FUNCTION qv.auth_meta_number(p_key text) RETURNS bigint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT value::bigint FROM qv.meta WHERE key = p_key
$$;

CREATE OR REPLACE FUNCTION qv.auth_meta_text(p_key text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT coalesce((SELECT value FROM qv.meta WHERE key = p_key), '')
$$;

CREATE OR REPLACE FUNCTION qv.auth_hash(p_token text) RETURNS text
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT encode(sha256(convert_to(p_token, 'UTF8')), 'hex')
$$;

-- URL-safe base64 of 32 random bytes, as the embedded service's tokens.
CREATE OR REPLACE FUNCTION qv.auth_random_token() RETURNS text
LANGUAGE sql VOLATILE SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT translate(rtrim(encode(qv.gen_random_bytes(32), 'base64'), '='), '+/', '-_')
$$;

-- Percent-encoding of a query value: unreserved characters stay, every other byte becomes %XX.
CREATE OR REPLACE FUNCTION qv.auth_url_encode(p_text text) RETURNS text
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT coalesce(string_agg(
    CASE WHEN c ~ '^[A-Za-z0-9._~-]$' THEN c
         ELSE (SELECT string_agg('%' || upper(lpad(to_hex(get_byte(convert_to(c, 'UTF8'), i)), 2, '0')), '' ORDER BY i)
               FROM generate_series(0, octet_length(convert_to(c, 'UTF8')) - 1) AS i)
    END, '' ORDER BY n), '')
  FROM regexp_split_to_table(p_text, '') WITH ORDINALITY AS t(c, n)
$$;

CREATE OR REPLACE FUNCTION qv.auth_action_link(p_mode text, p_code text, p_continue_url text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT 'https://' || qv.auth_meta_text('auth.mail_domain') || '/__/auth/action?mode=' || qv.auth_url_encode(p_mode)
         || '&oobCode=' || qv.auth_url_encode(p_code) || '&apiKey=' || qv.auth_url_encode(qv.auth_meta_text('auth.mail_api_key'))
         || CASE WHEN coalesce(p_continue_url, '') = '' THEN '' ELSE '&continueUrl=' || qv.auth_url_encode(p_continue_url) END
         || '&lang=en'
$$;

-- Whether the password is the account's; false for a hash the server cannot verify.
CREATE OR REPLACE FUNCTION qv.auth_password_matches(p_hash text, p_password text) RETURNS boolean
LANGUAGE sql VOLATILE SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT CASE WHEN p_hash LIKE '$2_$%' THEN qv.crypt(p_password, p_hash) = p_hash ELSE false END
$$;

CREATE OR REPLACE FUNCTION qv.auth_password_hash(p_password text) RETURNS text
LANGUAGE sql VOLATILE SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT qv.crypt(p_password, qv.gen_salt('bf', 10))
$$;

-- The customer of an account: for the owner's functions that have found the session's uid already
-- (it names a user, so the console roles may not run it).
CREATE OR REPLACE FUNCTION qv.session_customer_of(p_uid text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT t.value FROM qv.tree_nodes t WHERE t.path = 'usr/' || p_uid || '/bid' AND t.kind = 4
$$;

-- What the rules ask of the session of the transaction's token (the setting qv.session): its user,
-- when the session is live (of an enabled account, used within the lifetime), the user's customer,
-- whether the account is administrative (type 0) and whether it edits the shared models. Found once
-- per transaction and token, then kept in the transaction's setting qv.session_facts beside a
-- signature (an HMAC with the key of qv.session_key, which only the owner reads) of the facts, the
-- token's hash, the connection's process and the transaction's start: any role may set the setting,
-- but only this function can sign it, and a signature made for another token, another connection or
-- another transaction does not match, so those find the facts afresh. PL/pgSQL, so that the server
-- keeps the plans of these statements for the connection rather than planning them again for every
-- statement that asks.
CREATE OR REPLACE FUNCTION qv.session_state(OUT o_uid text, OUT o_customer text, OUT o_administrative boolean,
                                            OUT o_editor boolean)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  token text := nullif(current_setting('qv.session', true), '');
  held text[] := string_to_array(nullif(current_setting('qv.session_facts', true), ''), E'\n');
  key text;
  scope text;
  signing bytea;
  facts text;
BEGIN
  o_administrative := false;
  o_editor := false;
  -- No token, no session: nothing to find or keep.
  IF token IS NULL THEN
    RETURN;
  END IF;
  -- qv.auth_hash and qv.auth_now_ms are written out below: a call of either would be planned
  -- again at every call of this function.
  key := encode(sha256(convert_to(token, 'UTF8')), 'hex');
  scope := key || '/' || pg_backend_pid() || '/' || now();
  signing := (SELECT k.key FROM qv.session_key k);
  IF cardinality(held) = 5 AND held[1] = encode(qv.hmac(convert_to(scope || E'\n' || array_to_string(held[2:5], E'\n'),
                                                                  'UTF8'), signing, 'sha256'), 'hex') THEN
    o_uid := nullif(held[2], '');
    o_customer := nullif(held[3], '');
    o_administrative := held[4] = 'true';
    o_editor := held[5] = 'true';
    RETURN;
  END IF;
  -- One statement: the session's user, its customer, its type and whether it edits the models.
  SELECT s.uid, c.value, COALESCE(CASE WHEN t.kind IN (2, 3) THEN t.value::float8 = 0 END, false),
         EXISTS (SELECT 1 FROM qv.model_editors m WHERE m.email = lower(btrim(u.email)))
    INTO o_uid, o_customer, o_administrative, o_editor
  FROM qv.auth_sessions s JOIN qv.auth_users u ON u.uid = s.uid
  LEFT JOIN qv.tree_nodes c ON c.path = 'usr/' || s.uid || '/bid' AND c.kind = 4
  LEFT JOIN qv.tree_nodes t ON t.path = 'usr/' || s.uid || '/type'
  WHERE s.token_hash = key AND u.disabled_ms = 0
    AND s.last_used_ms >= floor(extract(epoch FROM now()) * 1000)::bigint
                          - (SELECT m.value::bigint FROM qv.meta m WHERE m.key = 'auth.session_lifetime_ms');
  IF NOT FOUND THEN
    o_administrative := false;
    o_editor := false;
  END IF;
  -- Ids, customer keys and the two words hold no line break.
  facts := concat_ws(E'\n', coalesce(o_uid, ''), coalesce(o_customer, ''), o_administrative::text, o_editor::text);
  PERFORM set_config('qv.session_facts', encode(qv.hmac(convert_to(scope || E'\n' || facts, 'UTF8'), signing, 'sha256'),
                                                'hex') || E'\n' || facts, true);
END $$;

CREATE OR REPLACE FUNCTION qv.session_uid() RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  RETURN (qv.session_state()).o_uid;
END $$;

CREATE OR REPLACE FUNCTION qv.session_customer() RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
BEGIN
  RETURN (qv.session_state()).o_customer;
END $$;

-- The first step of a sign-in: the attempt is counted, under locks of the e-mail address and of the
-- client address (empty: not known, not limited by it), so that attempts sent side by side cannot
-- all pass the count, and the password is checked. Nothing of the check is answered here: its
-- result stays in the attempt's row, which the second step (qv.auth_sign_in_finish) reads only
-- once this transaction has committed, so no caller gets an answer whose count it could take
-- back. Answers 'too-many-requests' (nothing counted) or 'counted' with the attempt's one-time
-- ticket. The limit may be lowered and the window widened by the caller, never the other way.
CREATE OR REPLACE FUNCTION qv.auth_sign_in_attempt(p_email text, p_password text, p_client text, p_limit integer,
                                                   p_window_ms bigint)
RETURNS TABLE (outcome text, ticket text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_now bigint := qv.auth_now_ms();
  v_email text := btrim(coalesce(p_email, ''));
  v_client text := coalesce(p_client, '');
  v_limit bigint := least(coalesce(p_limit, 2147483647), qv.auth_meta_number('auth.failed_sign_in_limit'));
  v_window bigint := greatest(coalesce(p_window_ms, 0), qv.auth_meta_number('auth.failed_sign_in_window_ms'));
  v_user qv.auth_users;
  v_matched boolean := false;
  v_ticket text := qv.auth_random_token();
BEGIN
  PERFORM pg_advisory_xact_lock(hashtextextended('qv.auth_sign_in:' || lower(v_email), 0));
  IF v_client <> '' THEN
    PERFORM pg_advisory_xact_lock(hashtextextended('qv.auth_sign_in_client:' || v_client, 0));
  END IF;
  IF (SELECT count(*) FROM qv.auth_attempts a
      WHERE lower(a.email) = lower(v_email) AND a.email_counts AND a.at_ms > v_now - v_window) >= v_limit
     OR (v_client <> '' AND (SELECT count(*) FROM qv.auth_attempts a
                             WHERE a.client = v_client AND a.at_ms > v_now - v_window) >= v_limit) THEN
    RETURN QUERY SELECT 'too-many-requests'::text, NULL::text;
    RETURN;
  END IF;
  DELETE FROM qv.auth_attempts a WHERE a.at_ms <= v_now - v_window;
  SELECT * INTO v_user FROM qv.auth_users u WHERE lower(u.email) = lower(v_email);
  IF FOUND THEN
    v_matched := qv.auth_password_matches(v_user.password_hash, coalesce(p_password, ''));
  ELSE
    -- The time of one hash, so that the answer's delay does not tell which addresses have an account.
    PERFORM qv.crypt(coalesce(p_password, ''), '$2a$10$' || repeat('.', 22));
  END IF;
  INSERT INTO qv.auth_attempts (email, at_ms, client, ticket_hash, uid, matched, xact)
  VALUES (v_email, v_now, v_client, qv.auth_hash(v_ticket), v_user.uid, v_matched, pg_current_xact_id());
  RETURN QUERY SELECT 'counted'::text, v_ticket;
END
$$;

-- The answer of a counted attempt, once (its ticket is used up): 'user-not-found', 'wrong-password',
-- 'user-disabled', 'invalid-ticket' (unknown, used, or older than a minute), 'attempt-not-committed'
-- (p_committed_only and the attempt's transaction has not committed: it is this one, or was rolled
-- back), or 'ok' with a new session of the app, whose token only the caller gets: the e-mail
-- address's attempts then no longer count against it, the client address's failures still do, and
-- the caller's previous session ends.
CREATE OR REPLACE FUNCTION qv.auth_sign_in_outcome(p_ticket text, p_app text, p_previous_token text,
                                                   p_committed_only boolean)
RETURNS TABLE (outcome text, uid text, email text, display_name text, token text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_now bigint := qv.auth_now_ms();
  v_hash text := qv.auth_hash(coalesce(p_ticket, ''));
  v_lifetime bigint := qv.auth_meta_number('auth.session_lifetime_ms');
  v_attempt qv.auth_attempts;
  v_user qv.auth_users;
  v_outcome text;
  v_token text;
BEGIN
  SELECT * INTO v_attempt FROM qv.auth_attempts a WHERE a.ticket_hash = v_hash FOR UPDATE;
  IF NOT FOUND OR v_attempt.at_ms < v_now - 60000 THEN
    RETURN QUERY SELECT 'invalid-ticket'::text, NULL::text, NULL::text, NULL::text, NULL::text;
    RETURN;
  END IF;
  IF p_committed_only AND pg_xact_status(v_attempt.xact) IS DISTINCT FROM 'committed' THEN
    RETURN QUERY SELECT 'attempt-not-committed'::text, NULL::text, NULL::text, NULL::text, NULL::text;
    RETURN;
  END IF;
  IF v_attempt.uid IS NOT NULL THEN
    SELECT * INTO v_user FROM qv.auth_users u WHERE u.uid = v_attempt.uid;
  END IF;
  v_outcome := CASE WHEN v_user.uid IS NULL THEN 'user-not-found'
                    WHEN NOT v_attempt.matched THEN 'wrong-password'
                    WHEN v_user.disabled_ms <> 0 THEN 'user-disabled'
                    ELSE 'ok' END;
  IF v_outcome <> 'ok' THEN
    -- The failure keeps counting; its ticket is used up.
    UPDATE qv.auth_attempts a SET ticket_hash = NULL WHERE a.ticket_hash = v_hash;
    RETURN QUERY SELECT v_outcome, NULL::text, NULL::text, NULL::text, NULL::text;
    RETURN;
  END IF;
  IF coalesce(p_previous_token, '') <> '' THEN
    DELETE FROM qv.auth_sessions s WHERE s.token_hash = qv.auth_hash(p_previous_token);
  END IF;
  DELETE FROM qv.auth_attempts a WHERE a.ticket_hash = v_hash;
  DELETE FROM qv.auth_attempts a WHERE lower(a.email) = lower(v_attempt.email) AND a.client = '';
  UPDATE qv.auth_attempts a SET email_counts = false WHERE lower(a.email) = lower(v_attempt.email);
  DELETE FROM qv.auth_sessions s WHERE s.last_used_ms < v_now - v_lifetime;
  v_token := qv.auth_random_token();
  INSERT INTO qv.auth_sessions (token_hash, uid, app, created_ms, last_used_ms)
  VALUES (qv.auth_hash(v_token), v_user.uid, coalesce(p_app, ''), v_now, v_now);
  RETURN QUERY SELECT 'ok'::text, v_user.uid, v_user.email, v_user.display_name, v_token;
END
$$;

-- The second step of a sign-in, for an attempt counted by an earlier, committed transaction.
CREATE OR REPLACE FUNCTION qv.auth_sign_in_finish(p_ticket text, p_app text, p_previous_token text)
RETURNS TABLE (outcome text, uid text, email text, display_name text, token text)
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT * FROM qv.auth_sign_in_outcome(p_ticket, p_app, p_previous_token, true)
$$;

-- Both steps in one statement, for tools and scripts that sign in with the console's role. Its
-- count holds only once the caller's transaction commits (a caller that rolls back takes it back):
-- the consoles and the store service sign in with the two steps.
CREATE OR REPLACE FUNCTION qv.auth_sign_in(p_email text, p_password text, p_app text, p_previous_token text,
                                           p_limit integer, p_window_ms bigint)
RETURNS TABLE (outcome text, uid text, email text, display_name text, token text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_outcome text;
  v_ticket text;
BEGIN
  SELECT a.outcome, a.ticket INTO v_outcome, v_ticket
  FROM qv.auth_sign_in_attempt(p_email, p_password, '', p_limit, p_window_ms) a;
  IF v_outcome <> 'counted' THEN
    RETURN QUERY SELECT v_outcome, NULL::text, NULL::text, NULL::text, NULL::text;
    RETURN;
  END IF;
  RETURN QUERY SELECT * FROM qv.auth_sign_in_outcome(v_ticket, p_app, p_previous_token, false);
END
$$;

-- The account of a live session of the token on that app. The use is noted when the last one is
-- older than p_touch_after_ms; a session that has ended (lifetime, disabled account) is removed
-- and nothing is returned. The lifetime may be shortened by the caller, not lengthened.
CREATE OR REPLACE FUNCTION qv.auth_session_user(p_token text, p_app text, p_lifetime_ms bigint, p_touch_after_ms bigint)
RETURNS TABLE (uid text, email text, display_name text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_now bigint := qv.auth_now_ms();
  v_hash text := qv.auth_hash(coalesce(p_token, ''));
  v_lifetime bigint := least(coalesce(p_lifetime_ms, 9223372036854775807),
                             qv.auth_meta_number('auth.session_lifetime_ms'));
  v_last bigint;
  v_user qv.auth_users;
BEGIN
  SELECT s.last_used_ms INTO v_last FROM qv.auth_sessions s WHERE s.token_hash = v_hash AND s.app = coalesce(p_app, '');
  IF FOUND THEN
    SELECT u.* INTO v_user FROM qv.auth_users u JOIN qv.auth_sessions s ON s.uid = u.uid WHERE s.token_hash = v_hash;
  END IF;
  IF v_last IS NULL OR v_now - v_last > v_lifetime OR v_user.disabled_ms <> 0 THEN
    DELETE FROM qv.auth_sessions s WHERE s.token_hash = v_hash;
    RETURN;
  END IF;
  IF v_now - v_last >= coalesce(p_touch_after_ms, 0) THEN
    UPDATE qv.auth_sessions s SET last_used_ms = v_now WHERE s.token_hash = v_hash;
  END IF;
  RETURN QUERY SELECT v_user.uid, v_user.email, v_user.display_name;
END
$$;

-- For each (token, app) pair, in order (n from 1): whether its session is live. Nothing is written,
-- not even the use: one read for every session a service holds. The lifetime may be shortened by
-- the caller, not lengthened.
CREATE OR REPLACE FUNCTION qv.auth_sessions_alive(p_tokens text[], p_apps text[], p_lifetime_ms bigint)
RETURNS TABLE (n bigint, alive boolean)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  SELECT k.n, EXISTS (
    SELECT 1 FROM qv.auth_sessions s JOIN qv.auth_users u ON u.uid = s.uid
    WHERE s.token_hash = qv.auth_hash(coalesce(k.token, '')) AND s.app = coalesce(k.app, '') AND u.disabled_ms = 0
      AND s.last_used_ms >= qv.auth_now_ms() - least(coalesce(p_lifetime_ms, 9223372036854775807),
                                                     qv.auth_meta_number('auth.session_lifetime_ms')))
  FROM unnest(p_tokens, p_apps) WITH ORDINALITY AS k(token, app, n)
  ORDER BY k.n
$$;

-- Ends the sessions of the tokens (holding a token is what allows ending its session).
CREATE OR REPLACE FUNCTION qv.auth_sign_out(p_tokens text[]) RETURNS void
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  DELETE FROM qv.auth_sessions s WHERE s.token_hash IN (SELECT qv.auth_hash(t) FROM unnest(p_tokens) AS t)
$$;

-- A password-reset mail with a one-time code valid for an hour; the code reaches the mail only.
CREATE OR REPLACE FUNCTION qv.auth_send_password_reset(p_email text) RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_now bigint := qv.auth_now_ms();
  v_user qv.auth_users;
  v_code text := qv.auth_random_token();
  v_project text := qv.auth_meta_text('auth.mail_project_name');
  v_link text;
BEGIN
  SELECT * INTO v_user FROM qv.auth_users u WHERE lower(u.email) = lower(btrim(coalesce(p_email, '')));
  IF NOT FOUND THEN
    RETURN 'user-not-found';
  END IF;
  DELETE FROM qv.auth_action_codes c WHERE c.expires_ms < v_now;
  INSERT INTO qv.auth_action_codes (code_hash, uid, kind, expires_ms)
  VALUES (qv.auth_hash(v_code), v_user.uid, 'resetPassword', v_now + 3600000);
  v_link := qv.auth_action_link('resetPassword', v_code, NULL);
  INSERT INTO qv.mail (kind, sender, recipient, subject, body, link, created_ms)
  VALUES ('resetPassword', 'noreply@' || qv.auth_meta_text('auth.mail_domain'), v_user.email,
          format('Reset your password for %s', v_project),
          format(E'Hello,\n\nFollow this link to reset your %s password for your %s account.\n\n%s\n\nIf you didn''t '
                 || E'ask to reset your password, you can ignore this email.\n\nThanks,\n\nYour %s team\n',
                 v_project, v_user.email, v_link, v_project),
          v_link, v_now);
  RETURN 'ok';
END
$$;

-- A sign-in-link mail to any address (an invitation reaches addresses without an account).
CREATE OR REPLACE FUNCTION qv.auth_send_sign_in_link(p_email text, p_continue_url text) RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_now bigint := qv.auth_now_ms();
  v_to text := btrim(coalesce(p_email, ''));
  v_project text := qv.auth_meta_text('auth.mail_project_name');
  v_link text := qv.auth_action_link('signIn', qv.auth_random_token(), p_continue_url);
BEGIN
  INSERT INTO qv.mail (kind, sender, recipient, subject, body, link, created_ms)
  VALUES ('signIn', 'noreply@' || qv.auth_meta_text('auth.mail_domain'), v_to,
          format('Sign in to %s requested at %s', v_project, to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI "UTC"')),
          format(E'Hello,\n\nWe received a request to sign in to %s using this email address. If you want to sign in '
                 || E'with your %s account, click this link:\n\n%s\n\nIf you did not request this link, you can safely '
                 || E'ignore this email.\n\nThanks,\n\nYour %s team\n',
                 v_project, v_to, v_link, v_project),
          v_link, v_now);
  RETURN 'ok';
END
$$;

-- Sets a new password with a password-reset code, which is used up; the user's sessions and other
-- codes end. Returns the uid, or NULL for a code that is unknown, used or expired.
CREATE OR REPLACE FUNCTION qv.auth_reset_password(p_code text, p_password text) RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_code qv.auth_action_codes;
BEGIN
  DELETE FROM qv.auth_action_codes c WHERE c.code_hash = qv.auth_hash(coalesce(p_code, '')) AND c.kind = 'resetPassword'
  RETURNING * INTO v_code;
  IF NOT FOUND OR v_code.expires_ms < qv.auth_now_ms() THEN
    RETURN NULL;
  END IF;
  UPDATE qv.auth_users u SET password_hash = qv.auth_password_hash(p_password) WHERE u.uid = v_code.uid;
  DELETE FROM qv.auth_sessions s WHERE s.uid = v_code.uid;
  DELETE FROM qv.auth_action_codes c WHERE c.uid = v_code.uid;
  RETURN v_code.uid;
END
$$;

-- A new account (the owner's tools): 'ok', 'email-already-in-use', or 'disabled-address' when the
-- address is a disabled account's.
CREATE OR REPLACE FUNCTION qv.auth_create_user(p_uid text, p_email text, p_password text, p_display_name text)
RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
DECLARE
  v_existing qv.auth_users;
BEGIN
  SELECT * INTO v_existing FROM qv.auth_users u WHERE lower(u.email) = lower(btrim(p_email));
  IF FOUND THEN
    RETURN CASE WHEN v_existing.disabled_ms <> 0 THEN 'disabled-address' ELSE 'email-already-in-use' END;
  END IF;
  INSERT INTO qv.auth_users (uid, email, display_name, password_hash, created_ms)
  VALUES (p_uid, btrim(p_email), coalesce(p_display_name, ''), qv.auth_password_hash(p_password), qv.auth_now_ms());
  RETURN 'ok';
END
$$;

-- Disables an account (the user registry's removals): its sessions and codes end with it.
CREATE OR REPLACE FUNCTION qv.auth_disable_user(p_uid text) RETURNS void
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  UPDATE qv.auth_users u SET disabled_ms = greatest(qv.auth_now_ms(), 1) WHERE u.uid = p_uid AND u.disabled_ms = 0;
  DELETE FROM qv.auth_sessions s WHERE s.uid = p_uid;
  DELETE FROM qv.auth_action_codes c WHERE c.uid = p_uid;
$$;

-- The account's display name (the user registry's name changes).
CREATE OR REPLACE FUNCTION qv.auth_set_display_name(p_uid text, p_name text) RETURNS void
LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, qv, pg_temp AS $$
  UPDATE qv.auth_users u SET display_name = coalesce(p_name, '') WHERE u.uid = p_uid
$$;
)sql";

// The functions anyone may call are none; each role gets those it needs.
const char *const kGrants = R"sql(
DO $$
DECLARE
  prefix text := current_setting('qv.role_prefix');
  f text;
BEGIN
  FOR f IN SELECT p.oid::regprocedure::text FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           LEFT JOIN pg_depend d ON d.objid = p.oid AND d.deptype = 'e'
           WHERE n.nspname = 'qv' AND d.objid IS NULL AND (p.proname LIKE 'auth\_%' OR p.proname LIKE 'session\_%') LOOP
    -- From the roles too: what an earlier build granted them and this one does not is taken back.
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC, %I, %I, %I', f, prefix || '_console', prefix || '_entry',
                   prefix || '_telemetry');
  END LOOP;
  EXECUTE format('GRANT EXECUTE ON FUNCTION qv.auth_sign_in(text, text, text, text, integer, bigint), '
                 'qv.auth_sign_in_attempt(text, text, text, integer, bigint), '
                 'qv.auth_sign_in_finish(text, text, text), qv.auth_sessions_alive(text[], text[], bigint), '
                 'qv.auth_session_user(text, text, bigint, bigint), qv.auth_sign_out(text[]), '
                 'qv.auth_send_password_reset(text), qv.auth_send_sign_in_link(text, text) TO %I',
                 prefix || '_console');
  EXECUTE format('GRANT EXECUTE ON FUNCTION qv.session_uid(), qv.session_customer() TO %I, %I, %I',
                 prefix || '_console', prefix || '_entry', prefix || '_telemetry');
  -- The console's row policies ask the session's facts of it directly: the session's own, no more.
  EXECUTE format('GRANT EXECUTE ON FUNCTION qv.session_state() TO %I', prefix || '_console');
END
$$;
)sql";

} // namespace

// Call it inside a transaction, as the owner, once the schema qv, the tables qv.meta and
// qv.tree_nodes and the three roles named after rolePrefix exist. The roles are needed by the
// grants; qv.tree_nodes is needed because PostgreSQL normally checks the body of an SQL-language
// function when it is created, and qv.session_customer_of() reads that table. PL/pgSQL bodies
// resolve their queries only when run, so qv.model_editors, read by qv.session_state(), may be
// made later, but before the first session is looked up. The four steps build on each other and
// cannot be reordered.
void provisionAuth(PgConnection &db, const QString &rolePrefix)
{
    // Comes first because functions below declare variables of these tables' row types. It can be
    // run again: existing settings win through ON CONFLICT DO NOTHING, so values from
    // writeAuthSettings() survive, and the signing key is drawn only when its table is empty.
    // Changing a default here therefore does not reach an installation that has the row. Columns
    // added by ALTER TABLE need a default or must allow NULL, as older rows lack them. The unique
    // index on ticket_hash admits many used-up attempts, because their ticket is NULL and NULLs do
    // not collide.
    db.execScript(QString::fromUtf8(kTables));
    // CREATE OR REPLACE keeps a function's rights but cannot change its return type, and a changed
    // argument list makes a second function beside the old one; either change needs a DROP first.
    // SQL-language functions must follow those they call. Callers can only tighten the limits:
    // with the defaults of 10 failures in 900000 ms, passing 5 gives 5 and passing 50 gives 10,
    // while a window of 60000 stays 900000. A session's lifetime runs from its last noted use:
    // with a touch interval of 86400000 ms, a check after 23 hours writes nothing and one after 24
    // does.
    db.execScript(QString::fromUtf8(kFunctions));
    // A DO block takes no parameters, so the prefix reaches the grants through a setting, bound as
    // $1 and not pasted into the script. The last argument, true, limits the setting to the
    // current transaction. Outside one, it would be gone before the next statement ran, and the
    // grants would not find their prefix. With the prefix "abc" the roles are abc_console,
    // abc_entry and abc_telemetry, quoted as identifiers by %I.
    db.exec(QStringLiteral("SELECT set_config('qv.role_prefix', $1, true)"), {rolePrefix});
    // Has to be last, since it walks the functions that exist by now. PostgreSQL lets PUBLIC
    // execute a new function, so the rights are first taken from PUBLIC and the three roles, then
    // granted one by one. The walk covers only names starting with auth_ or session_ (the
    // backslash keeps LIKE from reading the underscore as a wildcard) and leaves out functions
    // owned by an extension, as pgcrypto's live in the same schema. A new function with another
    // kind of name keeps PUBLIC's right; one meant for a role must be listed here with its exact
    // argument types.
    db.execScript(QString::fromUtf8(kGrants));
}

} // namespace qv::cloud::postgres
